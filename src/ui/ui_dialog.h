#pragma once
// Every message box and every file or colour dialog of the program goes
// through here, so that a test can see what the user would be shown and
// answer for the user instead of a modal dialog.

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

struct ui_dialog_request_t {
    enum kind_t { WARNING, INFORMATION, QUESTION, SAVE_FILE, OPEN_FILE, COLOR, OPEN_URL };
    kind_t kind = WARNING;
    QString title;   // box title or dialog caption
    QString text;    // message text, or the start directory of a file dialog
    QString filter;  // file dialogs only
};

struct ui_dialog_answer_t {
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QString file;
    QColor color;
};

namespace ui_dialog {

// Warning box with an OK button (titles "Tips" and "Warnning!").
void warning(QWidget* parent, const QString& title, const QString& text);
// Information box with an OK button ("Information!").
void information(QWidget* parent, const QString& title, const QString& text);
// Yes/No question; true for Yes.
bool question(QWidget* parent, const QString& title, const QString& text);
// File dialogs: the chosen path, empty when the user cancelled.
QString save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// Colour dialog: an invalid colour when the user cancelled.
QColor color(QWidget* parent, const QColor& initial, const QString& title);

// Opens a web address in the desktop browser; false when that failed.
bool open_url(const QString& url);

// Tests install a responder; while one is installed no dialog is shown.
using responder_t = std::function<ui_dialog_answer_t(const ui_dialog_request_t&)>;
void set_responder(responder_t responder);

}  // namespace ui_dialog
