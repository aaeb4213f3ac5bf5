#include "SmallFileSystem.h"

#include <cerrno>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tollin::test {

namespace {

// The child's status when it could not make the file system.
constexpr int kNoFileSystem = 213;

} // namespace

std::optional<int> inSmallFileSystem(const std::filesystem::path& folder, std::size_t bytes,
                                     const std::function<int()>& body)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // Private mounts first: the new one must not reach the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kNoFileSystem);
        // Whatever the body leaves, nothing of the parent's is run again in the child.
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFileSystem)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace tollin::test
