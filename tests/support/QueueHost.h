#pragma once
// The least a split job needs of a front end: a fixed queue, nothing shown.
#include <string>
#include <vector>

#include "app/SplitJob.h"

class TQueueHost : public TSplitHost {
public:
    explicit TQueueHost(std::vector<std::string> Q) : fQ(std::move(Q)) {}
    std::vector<std::string> ReadQueue() override { return fQ; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override { fQ.clear(); }

private:
    std::vector<std::string> fQ;
};
