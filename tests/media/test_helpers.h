// Shared scaffolding for the framework tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace plumtree::test {

// Points XDG_CONFIG_HOME at a fresh temporary folder for one test.
class ScratchConfig {
public:
    // mkdtemp makes a fresh, uniquely named folder; the previous XDG_CONFIG_HOME is kept so the
    // destructor can restore it, or unset the variable if there was none.
    ScratchConfig() {
        char tmpl[] = "/tmp/plumtree-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved_ = old, hadOld_ = true;
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~ScratchConfig() {
        if (hadOld_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        // Removes the whole scratch tree; errors are ignored so teardown cannot throw.
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root() const { return root_; }
    // The folder the settings code uses under this XDG_CONFIG_HOME; it is not created here.
    std::filesystem::path settings() const { return root_ / "config" / "plumtree"; }

private:
    std::filesystem::path root_;
    std::string saved_;
    bool hadOld_ = false;
};

inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates any missing parent folders, then replaces the file byte for byte.
inline void WriteText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

}  // namespace plumtree::test
