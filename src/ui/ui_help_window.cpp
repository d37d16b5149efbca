/*
 * Builds the help dialog around a text browser, finds a help page either as given or under the
 * installed share folder, and shows that page or a not-found page. open keeps one shared window in
 * a static guarded pointer. The first call creates the window with delete-on-close. Every call
 * then loads the requested page and shows, raises and activates the window. Closing deletes the
 * window, which nulls the pointer, so the next open builds a new one.
 */
#include "ui/ui_help_window.h"

#include "ui/ui_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

ui_help_window_t::ui_help_window_t(QWidget* parent) : QDialog(parent), m_browser(new QTextBrowser(this))
{
    setWindowTitle("Arbelcraft Help");
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    resize(760, 560);
    m_browser->setOpenLinks(true);
    // Qt does not open web links itself; the anchorClicked handler below decides where a clicked
    // link goes.
    m_browser->setOpenExternalLinks(false);
    // Links leaving the help folder go to the desktop browser.
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() == "http" || url.scheme() == "https") {
            ui_dialog::open_url(url.toString());
            // Setting the source back to the current page keeps the help page on screen instead of
            // the web address the browser would otherwise try to load.
            m_browser->setSource(m_browser->source());
        }
    });
    m_browser->setStyleSheet("QTextBrowser { background-color: #f4f4f4; color: #202020; font-size: 14px; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
}

QString ui_help_window_t::locate(const QString& path)
{
    // A path that is absolute, or readable from the current directory, is returned unchanged. This
    // includes an absolute path that does not exist; show_file then reports it as missing.
    if (QFileInfo(path).isAbsolute() || QFileInfo(path).isReadable()) {
        return path;
    }
    // Installed: the help sits under share/ beside bin/, not beside the program.
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath("../share/arbelcraft/" + path);
    // When the installed copy is missing too, the original relative path comes back, so the
    // not-found page shows it resolved against the current directory.
    return QFileInfo(installed).isReadable() ? QFileInfo(installed).absoluteFilePath() : path;
}

void ui_help_window_t::show_file(const QString& requested)
{
    const QString path = locate(requested);
    const QFileInfo info(path);
    if (!info.isReadable()) {
        m_browser->setHtml(QString("<h2>Help not found</h2><p>The help file <code>%1</code> is missing.</p>")
                               .arg(info.absoluteFilePath().toHtmlEscaped()));
        return;
    }
    // The page's own folder becomes the search path so that relative images and links inside the
    // page resolve.
    m_browser->setSearchPaths({info.absolutePath()});
    m_browser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
}

ui_help_window_t* ui_help_window_t::open(QWidget* parent, const QString& path)
{
    // While the window lives, the parent passed to later calls is ignored; after it is deleted on
    // close the pointer reads null and a new window is made.
    static QPointer<ui_help_window_t> window;
    if (window.isNull()) {
        window = new ui_help_window_t(parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show_file(path);
    window->show();
    window->raise();
    window->activateWindow();
    return window.data();
}
