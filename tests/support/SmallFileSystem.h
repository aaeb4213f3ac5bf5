#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace tollin::test {

// Runs `body` in a forked child in whose own mount namespace `folder` (an existing, empty folder)
// is a file system of `bytes`, so that writes below it fail with ENOSPC once it is full, as on a
// full disk. Gives the child's exit status, which is what `body` returned; none when this machine
// will not make such a file system for us (no mount namespace), for the caller to skip. The
// parent's view of `folder` never changes, and the file system goes with the child.
std::optional<int> inSmallFileSystem(const std::filesystem::path& folder, std::size_t bytes,
                                     const std::function<int()>& body);

} // namespace tollin::test
