#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TemporaryFolder.h"

namespace tollin::test {

// While it lives, git reads no configuration of this machine or person: HOME and the global
// config point below `home`, the system config is off and no identity or repository comes from
// the environment.
class IsolatedGit {
public:
    explicit IsolatedGit(const std::filesystem::path& home)
        : m_folder(home), m_home{"HOME", home.c_str()},
          m_xdg{"XDG_CONFIG_HOME", (home / ".config").c_str()},
          m_global{"GIT_CONFIG_GLOBAL", (home / "gitconfig").c_str()}
    {
    }

    std::filesystem::path globalConfig() const { return m_folder / "gitconfig"; }

private:
    std::filesystem::path m_folder;
    ScopedEnvironment m_home;
    ScopedEnvironment m_xdg;
    ScopedEnvironment m_global;
    ScopedEnvironment m_noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnvironment m_authorName{"GIT_AUTHOR_NAME", nullptr};
    ScopedEnvironment m_authorEmail{"GIT_AUTHOR_EMAIL", nullptr};
    ScopedEnvironment m_committerName{"GIT_COMMITTER_NAME", nullptr};
    ScopedEnvironment m_committerEmail{"GIT_COMMITTER_EMAIL", nullptr};
    ScopedEnvironment m_email{"EMAIL", nullptr};
    ScopedEnvironment m_gitDir{"GIT_DIR", nullptr};
    ScopedEnvironment m_indexFile{"GIT_INDEX_FILE", nullptr};
};

// A temporary folder with a git repository ("project" with one commit on "main"), in which git
// reads no configuration of this machine or person: HOME and the global config point into the
// folder, the system config is off and no identity comes from the environment.
class GitSandbox {
public:
    GitSandbox();

    const std::filesystem::path& root() const { return m_folder.path(); }
    const std::filesystem::path& repository() const { return m_repository; }

    // Runs git in the folder (the repository by default) and gives its trimmed output; a
    // failing command fails the test.
    std::string git(const std::vector<std::string>& arguments,
                    const std::filesystem::path& folder = {}) const;
    // Writes a file (creating its folders) and commits everything in the repository.
    void commitFile(const std::string& path, const std::string& text,
                    const std::string& message = "change");
    void writeFile(const std::filesystem::path& path, const std::string& text) const;

private:
    TemporaryFolder m_folder;
    IsolatedGit m_isolation{m_folder / "home"};
    std::filesystem::path m_repository = m_folder / "project";
};

// While it lives, git refuses to use the repository at the folder: as root, whom permission bits
// do not stop, the folder belongs to another user; else it cannot be entered.
class RefusedRepository {
public:
    explicit RefusedRepository(std::filesystem::path folder);
    ~RefusedRepository();
    RefusedRepository(const RefusedRepository&) = delete;
    RefusedRepository& operator=(const RefusedRepository&) = delete;

    // Words of git's refusal.
    std::string reason() const;

private:
    std::filesystem::path m_folder;
};

} // namespace tollin::test
