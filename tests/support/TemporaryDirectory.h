// A fresh empty directory, removed with everything in it when the object
// goes, even where a test took away its permissions.
#pragma once

#include <string>
#include <vector>

class TemporaryDirectory {
public:
    // name.XXXXXX under base; an empty base is TMPDIR, or /tmp without it.
    explicit TemporaryDirectory(const std::string& name = "test", const std::string& base = "");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string mPath;
};
