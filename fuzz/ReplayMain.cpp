// Runs LLVMFuzzerTestOneInput over files, for builds without libFuzzer: every argument is a file
// or a folder whose files (not its subfolders) are run in name order. A folder that does not
// exist holds no inputs. A failing input stops the process the way it stops the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> Inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path Arg(argv[i]);
        std::error_code Ec;
        if (fs::is_directory(Arg, Ec)) {
            for (const auto& E : fs::directory_iterator(Arg, Ec))
                if (E.is_regular_file(Ec)) Inputs.push_back(E.path());
        } else if (fs::is_regular_file(Arg, Ec)) {
            Inputs.push_back(Arg);
        }
    }
    std::sort(Inputs.begin(), Inputs.end());
    for (const fs::path& P : Inputs) {
        std::ifstream In(P, std::ios::binary);
        const std::vector<char> Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "%s\n", P.string().c_str());
        // An empty input still gets a valid pointer, as libFuzzer gives it.
        static const std::uint8_t Empty = 0;
        LLVMFuzzerTestOneInput(Bytes.empty() ? &Empty : reinterpret_cast<const std::uint8_t*>(Bytes.data()),
                               Bytes.size());
    }
    std::printf("replayed %zu inputs\n", Inputs.size());
    return 0;
}
