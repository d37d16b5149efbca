/*
 * Wraps message boxes, file and colour pickers and URL opening so that an installed responder can
 * answer in place of the real dialog. Each call builds a request holding its kind and texts. When
 * a responder is set, it answers and nothing is shown; otherwise the standard Qt dialog or
 * QDesktopServices runs.
 */
#include "ui/ui_dialog.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>

namespace {

ui_dialog::responder_t& responder()
{
    // This function-local static is built on first use, shared by every call, and empty until
    // set_responder fills it.
    static ui_dialog::responder_t r;
    return r;
}

bool answered(const ui_dialog_request_t& req, ui_dialog_answer_t& out)
{
    // An empty responder means the caller falls back to the real dialog.
    if (!responder()) {
        return false;
    }
    out = responder()(req);
    return true;
}

}  // namespace

namespace ui_dialog {

// Passing an empty function restores the real dialogs.
void set_responder(responder_t r) { responder() = std::move(r); }

void warning(QWidget* parent, const QString& title, const QString& text)
{
    ui_dialog_answer_t a;
    if (!answered({ui_dialog_request_t::WARNING, title, text, {}}, a)) {
        QMessageBox::warning(parent, title, text);
    }
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    ui_dialog_answer_t a;
    if (!answered({ui_dialog_request_t::INFORMATION, title, text, {}}, a)) {
        QMessageBox::information(parent, title, text);
    }
}

bool question(QWidget* parent, const QString& title, const QString& text)
{
    ui_dialog_answer_t a;
    if (answered({ui_dialog_request_t::QUESTION, title, text, {}}, a)) {
        // Only a Yes answer counts; any other button reads as no.
        return a.button == QMessageBox::Yes;
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    ui_dialog_answer_t a;
    if (answered({ui_dialog_request_t::SAVE_FILE, caption, dir, filter}, a)) {
        return a.file;
    }
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    ui_dialog_answer_t a;
    if (answered({ui_dialog_request_t::OPEN_FILE, caption, dir, filter}, a)) {
        return a.file;
    }
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QColor color(QWidget* parent, const QColor& initial, const QString& title)
{
    ui_dialog_answer_t a;
    // The responder receives only the title; the initial colour is not part of the request.
    if (answered({ui_dialog_request_t::COLOR, title, {}, {}}, a)) {
        return a.color;
    }
    return QColorDialog::getColor(initial, parent, title);
}

bool open_url(const QString& url)
{
    ui_dialog_answer_t a;
    if (answered({ui_dialog_request_t::OPEN_URL, {}, url, {}}, a)) {
        // Any button but Cancel counts as opened. In this request the URL travels in the text
        // slot.
        return a.button != QMessageBox::Cancel;
    }
    return QDesktopServices::openUrl(QUrl(url));
}

}  // namespace ui_dialog
