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

// Stops the keyring daemon that serves the session bus and starts another on the same keyring
// files, as a person's session does after the daemon crashed: every item stays, but nothing the
// old daemon handed out (its sessions, its objects) means anything to the new one. The new daemon
// ends with the test's bus.
void restartKeyring();

} // namespace tollin::test
