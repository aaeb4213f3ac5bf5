#pragma once

#include <QUrl>

#include <functional>

namespace tollin {

// Opens the links of agent text. Agent text is outside input, so only web and mail addresses are
// handed on; a file or a custom scheme's handler is never started from a click in a message.
class LinkOpener {
public:
    using Open = std::function<void(const QUrl&)>;

    // open: what actually opens an address (the desktop's handler in the application).
    explicit LinkOpener(Open open) : m_open(std::move(open)) {}

    static bool isOpenable(const QUrl& url);

    // Hands the address to the opener when its scheme is http, https or mailto; false otherwise.
    bool open(const QUrl& url) const;

private:
    Open m_open;
};

} // namespace tollin
