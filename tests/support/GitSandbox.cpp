/*
 * Builds a throwaway git repository by running the git program, and can make a repository unusable
 * to git for a while. The constructor writes the identity and default branch into the isolated
 * global config before init and the first commit, which depend on them. Commits go through git(),
 * which throws on a non-zero exit code.
 */
#include "GitSandbox.h"

#include "Files.h"
#include "Process.h"

#include <stdexcept>
#include <unistd.h>

namespace tollin::test {

namespace fs = std::filesystem;

GitSandbox::GitSandbox()
{
    writeFile(m_isolation.globalConfig(),
              "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
    // Runs in the temporary folder, because git() would otherwise start in the repository folder,
    // which init has yet to create.
    git({"init", "--quiet", m_repository.string()}, m_folder.path());
    commitFile("README.md", "# project\n", "first commit");
}

std::string GitSandbox::git(const std::vector<std::string>& arguments,
                            const fs::path& folder) const
{
    ProcessStart start;
    start.executable = "/usr/bin/git";
    start.arguments = arguments;
    start.environment = processEnvironment();
    start.directory = folder.empty() ? m_repository : folder;
    ProcessOutput output = runProcess(start);
    if (output.exitCode != 0)
        throw std::runtime_error("git failed: " + output.error);
    std::string text = output.output;
    // Trims the end only: "main\n" becomes "main", while leading spaces stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void GitSandbox::writeFile(const fs::path& path, const std::string& text) const
{
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, text);
}

void GitSandbox::commitFile(const std::string& path, const std::string& text,
                            const std::string& message)
{
    writeFile(m_repository / path, text);
    git({"add", "--all"});
    git({"commit", "--quiet", "-m", message});
}

RefusedRepository::RefusedRepository(fs::path folder) : m_folder(std::move(folder))
{
    if (::geteuid() != 0)
        fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_write);
    else if (::lchown(m_folder.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("could not give the repository to another user");
}

RefusedRepository::~RefusedRepository()
{
    // Takes the same branch as the constructor, so the effective user must not change in between.
    if (::geteuid() != 0)
        fs::permissions(m_folder, fs::perms::owner_all);
    else
        (void)::lchown(m_folder.c_str(), 0, 0);
}

std::string RefusedRepository::reason() const
{
    return ::geteuid() == 0 ? "dubious ownership" : "Permission denied";
}

} // namespace tollin::test
