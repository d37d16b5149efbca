#pragma once
// The program's own help: HTML pages beside the executable shown in a
// browser window of the program, so no platform help viewer is needed.

#include <QDialog>

class QTextBrowser;

class ui_help_window_t : public QDialog {
    Q_OBJECT
public:
    explicit ui_help_window_t(QWidget* parent = nullptr);

    // Shows a help file (relative to the current directory, which is the
    // executable's); a missing file shows where it was looked for.
    void show_file(const QString& path);
    QTextBrowser* browser() const { return m_browser; }

    // Where a help file is: beside the executable, or in an installed
    // program's share folder.
    static QString locate(const QString& path);

    // Shared window: opening help twice raises the same window.
    static ui_help_window_t* open(QWidget* parent, const QString& path);

private:
    QTextBrowser* m_browser = nullptr;
};
