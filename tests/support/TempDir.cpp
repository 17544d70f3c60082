/*
 * Makes the folder in the constructor and deletes it in the destructor; when creation fails, fPath
 * stays empty and nothing is removed.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <vector>

TTempDir::TTempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "gifsplit-test-XXXXXX").string();
    std::vector<char> Buf(Pattern.begin(), Pattern.end());
    Buf.push_back('\0');
    if (::mkdtemp(Buf.data())) fPath = Buf.data();
}

TTempDir::~TTempDir() {
    std::error_code Ec;
    if (!fPath.empty()) {
        // Undo permission changes a test made, so everything can be removed.
        for (auto It = std::filesystem::recursive_directory_iterator(fPath, Ec);
             !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
            std::error_code Ec2;
            // Setting permissions on a link would change its target, which may lie outside this
            // folder, so links are passed over.
            if (!It->is_symlink(Ec2))
                std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, Ec2);
        }
        std::filesystem::remove_all(fPath, Ec);
    }
}
