#pragma once
// A split host that hands the job a fixed queue and ignores the progress.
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
