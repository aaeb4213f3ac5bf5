#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tollin::test {

// Every item of the keyring under the service and account, as (label, secret), looked up past
// the application's own code and whatever schema stored them.
std::vector<std::pair<std::string, std::string>> keyringItems(const std::string& service,
                                                              const std::string& account);

// Stores an item as another program would, under its own schema and label.
void storeForeignItem(const std::string& service, const std::string& account,
                      const char* secret);

} // namespace tollin::test
