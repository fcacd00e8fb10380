#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace orvanta::ui::test {

// Stands in for the desktop's handler of a URL scheme (QDesktopServices::setUrlHandler): it keeps
// the URLs it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;

public Q_SLOTS:
    void openUrl(const QUrl& url) { urls.push_back(url); }
};

}  // namespace orvanta::ui::test
