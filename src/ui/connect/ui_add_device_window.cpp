/*
 * Modal dialog that checks a typed IPv4 address and turns it into a VISA TCP/IP resource name. It
 * saves that name to the registry and reports it through add_network_device before closing.
 */
#include "ui/connect/ui_add_device_window.h"

#include "ui/connect/ui_registry.h"
#include "ui/ui_dialog.h"
#include "ui/widget/ui_widget.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

ui_add_device_window_t::ui_add_device_window_t(QWidget* parent)
    : QDialog(parent),
      m_label(new ui_label_t("New Device IP Address?\n", this)),
      m_address(new ui_line_edit_t("192.168.1.100", this)),
      m_ok(new ui_push_button_t("OK", this)),
      m_cancel(new ui_push_button_t("Cancel", this))
{
    setFixedSize(400, 150);
    setWindowTitle("New Device");
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    m_address->setFixedSize(250, 22);
    m_ok->setFixedSize(100, 28);
    m_cancel->setFixedSize(100, 28);
    // OK is the default button, so Enter in the address field runs process_ok.
    m_ok->setDefault(true);

    auto* edit_row = new QHBoxLayout;
    edit_row->addStretch();
    edit_row->addWidget(m_address);
    edit_row->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addLayout(edit_row);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &ui_add_device_window_t::process_ok);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool ui_add_device_window_t::is_ipv4(const QString& text)
{
    // [0-9], not \d: other scripts' digits are no address.
    // Anchored at both ends: "$" alone would let a trailing line feed pass.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern("([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) {
        return false;
    }
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255) {
            return false;
        }
    }
    return true;
}

void ui_add_device_window_t::process_ok()
{
    const QString address = m_address->text();
    if (!is_ipv4(address)) {
        ui_dialog::warning(this, "Tips", "Invalid IP address!");
        return;
    }
    const QString res = "TCPIP0::" + address + "::inst0::INSTR";
    // The name is saved before the signal, so a receiver that asks the registry already finds it
    // saved; accept then closes the dialog with success.
    ui_registry::add(res.toStdString());
    emit add_network_device(res);
    accept();
}
