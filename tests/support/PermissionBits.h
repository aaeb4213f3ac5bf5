#pragma once

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tollin::test {

// While it lives, the permission bits of files and folders hold for the calling thread even when
// it runs as root, as they do for any other user: the thread's effective capabilities lose those
// that pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), and get them back at
// the end. Other threads keep theirs, and a program the thread starts as root has them again, so
// only work done on this thread meets the bits. Without those capabilities to begin with (a normal
// user), nothing changes. `holds()` says whether the bits now stop this thread.
class PermissionBits {
public:
    PermissionBits()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        constexpr std::uint32_t overriding = (1u << CAP_DAC_OVERRIDE) |
                                             (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced[0].effective &= ~overriding;
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionBits()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionBits(const PermissionBits&) = delete;
    PermissionBits& operator=(const PermissionBits&) = delete;

    // Whether a file of this thread's own with no permission bits now refuses it.
    bool holds() const
    {
        __user_cap_data_struct now[2]{};
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, now) != 0)
            return false;
        return (now[0].effective & (1u << CAP_DAC_OVERRIDE)) == 0;
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

} // namespace tollin::test
