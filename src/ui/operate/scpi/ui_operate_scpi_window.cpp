/*
 * Builds the SCPI console page and runs its commands. A button handler checks the session, echoes
 * and remembers the typed command, then hands a write, read or query to the instrument's worker
 * through the panel call path. The outcome comes back to _finish, which lists any reply and sets
 * the status line. The combo box keeps history entries above a separator and the presets below it.
 * m_index remembers the last real entry so that picking the separator can be undone, and
 * m_in_flight counts submitted operations not yet finished.
 */
#include "ui/operate/scpi/ui_operate_scpi_window.h"

#include "ui/mngr/ui_device_mngr.h"
#include "ui/operate/ui_operate_window.h"
#include "ui/ui_bundle.h"
#include "ui/ui_dialog.h"
#include "ui/ui_panel_call.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Kept as typed, with "\n" as two characters; to_wire turns that pair into a line feed only when
// the command is sent.
const char* const presets[] = {"*IDN?\\n", "*OPC?\\n", "*RST\\n", "*CLS\\n"};

// VISA: negative is an error; a positive completion code (such as a reply
// that filled the buffer) is a success.
bool succeeded(int status) { return status >= 0; }
// A read that stopped at the buffer's end: the rest waits for the next Read.
constexpr int visa_success_max_cnt = 0x3FFF0006;

}  // namespace

ui_operate_scpi_window_t::ui_operate_scpi_window_t(ui_operate_window_t* parent, ui_device_mngr_t* device_mngr)
    : ui_operate_base_window_t(parent, device_mngr)
{
    m_prompt = new ui_label_t("Select or Enter Command:", this);
    m_combo = new ui_combo_box_t(this);
    m_combo->setFixedWidth(300);
    // The cap covers the separator, the presets and the history together; _add_history drops the
    // oldest history entry when it is reached.
    m_combo->setMaxCount(max_item_count);
    // Before any history the separator is item 0 and the presets follow, so index 1 is "*IDN?\n",
    // the same text the editor starts with.
    m_combo->addItem(separator_text);
    for (const char* p : presets) {
        m_combo->addItem(p);
    }
    m_combo->setCurrentIndex(1);
    m_index = 1;

    m_editor = new QTextEdit(this);
    m_editor->setObjectName("scpiEditor");
    m_editor->setFixedWidth(474);
    m_editor->setFixedHeight(60);
    m_editor->setAcceptRichText(false);
    m_editor->setPlainText("*IDN?\\n");

    m_write = new ui_push_button_t("Write", this);
    m_read = new ui_push_button_t("Read", this);
    m_query = new ui_push_button_t("Query", this);
    m_clear = new ui_push_button_t("Clear Buffer", this);
    for (ui_push_button_t* b : {m_write, m_read, m_query, m_clear}) {
        b->setFixedWidth(100);
    }

    m_output = new ui_list_widget_t(this);
    m_output->setObjectName("scpiOutput");
    m_output->setFixedWidth(600);
    m_output->setMinimumHeight(260);

    // Failures are not listed (the list holds what was sent and received):
    // they are said here, so a time-out is told apart from a slow reply.
    m_status = new ui_label_t(this);
    m_status->setObjectName("scpiStatus");
    m_status->setFixedWidth(600);

    auto* top = new QHBoxLayout;
    top->addWidget(m_prompt);
    top->addWidget(m_combo);
    top->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(25);
    for (ui_push_button_t* b : {m_write, m_read, m_query, m_clear}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_editor);
    layout->addLayout(buttons);
    layout->addWidget(m_output);
    layout->addWidget(m_status);
    layout->addStretch();

    // activated is emitted for user picks only, so the setCurrentIndex calls in this class do not
    // re-enter process_activated.
    connect(m_combo, QOverload<int>::of(&QComboBox::activated), this, &ui_operate_scpi_window_t::process_activated);
    connect(m_write, &QPushButton::clicked, this, &ui_operate_scpi_window_t::process_write);
    connect(m_read, &QPushButton::clicked, this, &ui_operate_scpi_window_t::process_read);
    connect(m_query, &QPushButton::clicked, this, &ui_operate_scpi_window_t::process_query);
    connect(m_clear, &QPushButton::clicked, this, &ui_operate_scpi_window_t::process_clear);
}

// For example, "*IDN?\n" typed as 7 characters becomes 6 UTF-8 bytes ending in one line feed.
std::string ui_operate_scpi_window_t::to_wire(const QString& typed)
{
    QString text = typed;
    text.replace("\\n", "\n");
    return text.toUtf8().toStdString();
}

// The reply bytes are decoded as UTF-8, and each line feed is shown as the two characters "\n", so
// "1.23" followed by a line feed lists as "1.23\n" on one line.
QString ui_operate_scpi_window_t::to_shown(const std::string& reply)
{
    QString text = QString::fromUtf8(reply.data(), static_cast<int>(reply.size()));
    text.replace("\n", "\\n");
    return text;
}

// Picking the separator restores the remembered entry. Any other pick loads its text into the
// editor and becomes the remembered entry.
void ui_operate_scpi_window_t::process_activated(int index)
{
    if (m_combo->itemText(index).contains(separator_text)) {
        m_combo->setCurrentIndex(m_index);
        return;
    }
    m_editor->setPlainText(m_combo->itemText(index));
    m_index = index;
}

// On false the callers return before anything is listed or sent.
bool ui_operate_scpi_window_t::_check_connected()
{
    if (!ui_bundle::session_open(m_device_mngr->mngr())) {
        ui_dialog::warning(this, "Tips", "Please connect the device first!");
        return false;
    }
    return true;
}

// An exact, case-sensitive duplicate is neither added again nor moved. A new command goes to index
// 0 and becomes current.
void ui_operate_scpi_window_t::_add_history(const QString& cmd)
{
    if (m_combo->findText(cmd, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
        return;
    }
    // Example: with 11 history entries, the separator at 11 and the presets at 12 to 15, the entry
    // at 10 is removed before the new one is inserted at 0.
    if (m_combo->count() >= max_item_count) {
        // The oldest history entry sits just above the separator.
        const int sep = m_combo->findText(separator_text, Qt::MatchContains);
        if (sep > 0) {
            m_combo->removeItem(sep - 1);
        }
    }
    m_combo->insertItem(0, cmd);
    m_combo->setCurrentIndex(0);
    m_index = 0;
}

void ui_operate_scpi_window_t::process_write()
{
    if (!_check_connected()) {
        return;
    }
    // The command is echoed to the list before the instrument answers, so a failed write still
    // shows here; the failure is reported only on the status line.
    const QString cmd = m_editor->toPlainText();
    m_output->addItem(cmd);
    _add_history(cmd);
    _submit(op_t::write, to_wire(cmd));
}

void ui_operate_scpi_window_t::process_read()
{
    if (!_check_connected()) {
        return;
    }
    // A read sends nothing; it only collects what the instrument has waiting.
    _submit(op_t::read, std::string());
}

void ui_operate_scpi_window_t::process_query()
{
    if (!_check_connected()) {
        return;
    }
    const QString cmd = m_editor->toPlainText();
    m_output->addItem(cmd);
    _add_history(cmd);
    _submit(op_t::query, to_wire(cmd));
}

void ui_operate_scpi_window_t::process_clear() { m_output->clear(); }

// The first lambda takes op and cmd by value and does the VISA call through the worker. Its
// outcome_t goes to the second lambda, which hands it to _finish.
void ui_operate_scpi_window_t::_submit(op_t op, const std::string& cmd)
{
    ++m_in_flight;
    m_status->setText(op == op_t::write ? "Writing..." : "Waiting for the reply...");
    ui_panel_call::run(
        m_device_mngr->mngr(), this,
        [op, cmd](mngr_t* mngr) {
            outcome_t out;
            switch (op) {
            case op_t::write:
                out.status = ui_bundle::scpi_write(mngr, cmd);
                break;
            case op_t::read:
                out.status = ui_bundle::scpi_read(mngr, out.reply);
                break;
            case op_t::query:
                out.status = ui_bundle::scpi_query(mngr, cmd, out.reply);
                break;
            }
            // The time-out is fetched only after a failure, so that _finish can say how long it
            // waited.
            if (!succeeded(out.status)) {
                out.timeout_ms = ui_bundle::io_timeout_ms(mngr);
            }
            return out;
        },
        [this, op](const outcome_t& out) { _finish(op, out); });
}

// A negative status picks the message. -1 means a closed connection. A write shows the status in
// hex. A read or query with a known time-out shows the milliseconds, and any other failure shows
// the hex code. For example, -2 is shown as FFFFFFFE.
void ui_operate_scpi_window_t::_finish(op_t op, const outcome_t& out)
{
    --m_in_flight;
    if (!succeeded(out.status)) {
        QString text;
        if (out.status == -1) {
            text = "The connection is closed";
        } else if (op == op_t::write) {
            text = QString("Write failed (VISA status 0x%1)").arg(static_cast<unsigned>(out.status), 8, 16, QChar('0'));
        } else if (out.timeout_ms > 0) {
            text = QString("No reply within %1 ms").arg(out.timeout_ms);
        } else {
            text = QString("No reply (VISA status 0x%1)").arg(static_cast<unsigned>(out.status), 8, 16, QChar('0'));
        }
        m_status->setText(text);
        return;
    }
    // A write has no reply to list.
    if (op != op_t::write) {
        m_output->addItem(to_shown(out.reply));
        m_output->scrollToBottom();
    }
    if (out.status == visa_success_max_cnt) {
        m_status->setText("The reply goes on: press Read for the rest");
    } else {
        // m_in_flight was already decremented, so the line clears only when this was the last
        // outstanding operation.
        m_status->setText(m_in_flight > 0 ? "Waiting for the reply..." : QString());
    }
}
