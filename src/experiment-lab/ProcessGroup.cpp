#include "ProcessGroup.h"

#include "Files.h"
#include "Resources.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace fs = std::filesystem;

namespace {

template <typename Number>
bool parseNumber(std::string_view text, Number& out)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Whether a process of the group and session that is not a zombie exists.
bool liveMember(const ProcessGroup& group, const fs::path& root)
{
    for (pid_t pid : Resources::processIDs({root})) {
        auto stat = readProcessStat(root / "proc" / std::to_string(pid) / "stat");
        if (stat && stat->group == group.id && stat->session == group.session &&
            stat->state != 'Z')
            return true;
    }
    return false;
}

} // namespace

std::optional<ProcessStat> readProcessStat(const fs::path& file)
{
    auto text = readFile(file);
    if (!text)
        return std::nullopt;
    // The command name in parentheses may hold anything, so the fields are counted from the last
    // ")": then come the state (field 3), the group (5), the session (6), user and system time
    // (14, 15) and the start time (22).
    size_t close = text->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    std::vector<std::string> values;
    std::string value;
    while (values.size() < 20 && fields >> value)
        values.push_back(value);
    if (values.size() < 20)
        return std::nullopt;
    ProcessStat stat;
    stat.state = values[0].empty() ? '?' : values[0][0];
    std::uint64_t user = 0, system = 0;
    if (!parseNumber(values[2], stat.group) || !parseNumber(values[3], stat.session) ||
        !parseNumber(values[11], user) || !parseNumber(values[12], system) ||
        !parseNumber(values[19], stat.startTicks))
        return std::nullopt;
    stat.cpuTicks = user + system;
    return stat;
}

std::optional<ProcessGroup> ProcessGroup::ofLeader(pid_t pid, const fs::path& root)
{
    if (pid <= 1)
        return std::nullopt;
    auto stat = readProcessStat(root / "proc" / std::to_string(pid) / "stat");
    if (!stat || stat->group != pid)
        return std::nullopt;
    return ProcessGroup{pid, stat->session, stat->startTicks};
}

std::optional<ProcessGroup> ProcessGroup::read(const fs::path& file)
{
    // The run's command may leave anything in the file's place: a group is a line of three
    // numbers, so a larger file is none and is read no further.
    constexpr std::size_t kLargestGroup = 4096;
    const std::optional<std::string> text = readFile(file, kLargestGroup);
    if (!text)
        return std::nullopt;
    std::istringstream fields(*text);
    std::string id, session, start;
    ProcessGroup group;
    if (!(fields >> id >> session >> start) || !parseNumber(id, group.id) ||
        !parseNumber(session, group.session) || !parseNumber(start, group.leaderStart) ||
        group.id <= 1)
        return std::nullopt;
    return group;
}

void ProcessGroup::write(const fs::path& file) const
{
    writeFileAtomically(file, std::to_string(id) + " " + std::to_string(session) + " " +
                                  std::to_string(leaderStart) + "\n");
}

bool ProcessGroup::isCurrent(const fs::path& root) const
{
    if (id <= 1)
        return false;
    if (auto leader = readProcessStat(root / "proc" / std::to_string(id) / "stat"))
        return leader->startTicks == leaderStart && leader->group == id &&
               leader->session == session;
    return liveMember(*this, root);
}

bool ProcessGroup::hasLiveMembers(const fs::path& root) const { return liveMember(*this, root); }

namespace {

// Sends SIGTERM through `signal`, and SIGKILL when something outlives the grace. Returns once
// `alive` finds nothing left, or `kKillSettle` after the SIGKILL.
template <typename Signal, typename Alive>
void stopWithGrace(const Signal& signal, const Alive& alive, std::chrono::milliseconds grace)
{
    signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (alive()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            signal(SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL is only sent, not done: each process still has to be scheduled to end, and one
    // holding much memory takes a while to give it back. The caller reports the run as stopped,
    // so wait until they have gone, a little while at most: one stuck in the kernel may never go.
    const auto settled = std::chrono::steady_clock::now() + ProcessGroup::kKillSettle;
    while (alive() && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

void ProcessGroup::stop(std::chrono::milliseconds grace) const
{
    if (!isCurrent())
        return;
    // The group was current when signalled and its id stays its own while any member is left,
    // zombies included, so the members that are still seen are still ours.
    stopWithGrace([&](int signal) { ::kill(-id, signal); }, [&] { return hasLiveMembers(); },
                  grace);
}

void stopOwnSession(std::chrono::milliseconds grace)
{
    const pid_t self = ::getpid();
    if (::getsid(0) != self)
        return;
    // Whether the process is one of the session other than this one, and not a zombie.
    const auto isMember = [self](pid_t pid) {
        auto stat = readProcessStat(fs::path("/proc") / std::to_string(pid) / "stat");
        return pid != self && stat && stat->session == self && stat->state != 'Z';
    };
    const auto members = [&] {
        std::vector<pid_t> found;
        for (pid_t pid : Resources::processIDs())
            if (isMember(pid))
                found.push_back(pid);
        return found;
    };
    // A member may end between the listing and its signal, and its pid pass to a stranger. The
    // pid is pinned by a pidfd and looked at again before the signal goes through it; without
    // pidfds (kernels before 5.3) it is signalled as listed.
    const auto send = [&](pid_t pid, int signal) {
        const int pinned = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pinned < 0) {
            if (errno == ENOSYS)
                ::kill(pid, signal);
            return;
        }
        if (isMember(pid))
            ::syscall(SYS_pidfd_send_signal, pinned, signal, nullptr, 0);
        ::close(pinned);
    };
    stopWithGrace(
        [&](int signal) {
            for (pid_t pid : members())
                send(pid, signal);
        },
        [&] { return !members().empty(); }, grace);
}

} // namespace tollin
