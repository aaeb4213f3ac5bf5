#pragma once

#include <QUrl>

#include <functional>

namespace tollin {

// Opens addresses that came from outside (agent text, the paper service) in the desktop's
// browser. Only web addresses with a host are handed on, and mail addresses where the opener
// allows them; a file or a custom scheme's handler is never started from a click.
class LinkOpener {
public:
    using Open = std::function<void(const QUrl&)>;
    // Agent text may name a mail address to write to; a paper's links are web pages only.
    enum class Mail { refused, allowed };

    // open: what actually opens an address (the desktop's handler in the application).
    explicit LinkOpener(Open open, Mail mail = Mail::refused)
        : m_open(std::move(open)), m_mail(mail)
    {}
    // Opens through the desktop's handler.
    static LinkOpener desktop(Mail mail = Mail::refused);

    // An http or https address with a host: the one check before any outside address is opened.
    static bool isOpenable(const QUrl& url);
    // A mailto address with a recipient.
    static bool isMailAddress(const QUrl& url);

    // Hands the address to the opener when it is openable (or a mail address the opener allows);
    // false otherwise.
    bool open(const QUrl& url) const;
    // The same for an address given as text; an unparsable one opens nothing.
    bool open(const std::string& address) const;

private:
    Open m_open;
    Mail m_mail;
};

} // namespace tollin
