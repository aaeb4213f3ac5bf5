#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace tollin::test {

// Takes the desktop's opening of addresses for the schemes a test names, for as long as it lives,
// and records what reached the desktop instead of starting a browser or another handler.
class OpenedAddresses : public QObject {
    Q_OBJECT

public:
    explicit OpenedAddresses(QStringList schemes = {"http", "https", "file", "javascript",
                                                    "mailto", "ftp"});
    ~OpenedAddresses() override;

    const std::vector<QUrl>& urls() const { return m_urls; }
    void clear() { m_urls.clear(); }

public slots:
    void open(const QUrl& url) { m_urls.push_back(url); }

private:
    QStringList m_schemes;
    std::vector<QUrl> m_urls;
};

} // namespace tollin::test
