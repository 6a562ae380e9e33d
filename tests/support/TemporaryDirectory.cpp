/*
 * Makes a uniquely named directory with mkdtemp and deletes the whole tree, contents before
 * container, when the object is destroyed. Failure to create it throws; failures while listing or
 * deleting are passed over, so an unreadable directory lists as empty.
 */
#include "TemporaryDirectory.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Gives each directory back its owner's permissions before reading and
// emptying it; follows no link.
void RemoveTree(const std::string& path)
{
    struct stat status {};
    // lstat looks at a link itself, so a link to a directory is unlinked and its target stays
    // untouched.
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), S_IRWXU);
        for (const std::string& name : Entries(path))
            RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const std::string& name, const std::string& base)
{
    const char* variable = std::getenv("TMPDIR");
    const std::string parent = !base.empty() ? base : variable != nullptr && *variable != 0 ? variable : "/tmp";
    std::string pattern = parent + "/" + name + ".XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TemporaryDirectory::~TemporaryDirectory() { RemoveTree(mPath); }

std::vector<std::string> TemporaryDirectory::entries() const { return Entries(mPath); }
