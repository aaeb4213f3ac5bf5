/*
 * Gives tests a scratch folder and environment changes that both end with the object holding them,
 * and a helper that writes a whole file.
 */
#include "TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tollin::test {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp writes the chosen characters over the six X in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tollin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("could not create a temporary folder");
    // Canonical, so paths compare equal to what the code under test resolves.
    m_path = fs::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    // The overload with an error code reports file system errors without throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void writeTestFile(const fs::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("could not write " + path.string());
}

// A null value unsets the variable. Only the pointer to the name is kept, so its text must outlive
// the object.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : m_name(name)
{
    const char* previous = std::getenv(name);
    m_wasSet = previous != nullptr;
    if (previous)
        m_previous = previous;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_wasSet)
        ::setenv(m_name, m_previous.c_str(), 1);
    else
        ::unsetenv(m_name);
}

} // namespace tollin::test
