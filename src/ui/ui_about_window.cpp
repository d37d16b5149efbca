/*
 * Builds the About dialog at a fixed size: a logo button, a label with version and purpose text,
 * and an acknowledgment button that opens the bundled help page. The object names let style-sheet
 * rules target each widget.
 */
#include "ui/ui_icon.h"
#include "ui/ui_about_window.h"

#include "ui/ui_help_window.h"
#include "ui/widget/ui_widget.h"

#include <QVBoxLayout>

ui_about_window_t::ui_about_window_t(QWidget* parent)
    : QDialog(parent),
      m_logo(new ui_push_button_t(ui_icon(":/image/Arbelcraft.png"), "Arbelcraft", this)),
      m_ack(new ui_push_button_t("Open-source acknowledgment", this)),
      m_info(new ui_label_t(this))
{
    setFixedSize(400, 250);
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    m_logo->setObjectName("aboutLogo");
    m_logo->setFixedHeight(80);
    m_logo->setIconSize(QSize(56, 56));
    // Mouse events pass through the logo, so it is drawn as a button but never reacts to clicks.
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ack->setObjectName("aboutAck");
    m_ack->setCursor(Qt::PointingHandCursor);
    m_info->setObjectName("aboutInfo");
    m_info->setFixedHeight(100);
    m_info->setText("\tVersion: V1.0.2\n\tBuild: 2024/07/01\n\tFree software for KVR bench power supplies");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logo);
    layout->addWidget(m_info);
    layout->addWidget(m_ack);
    connect(m_ack, &QPushButton::clicked, this,
            [this] { ui_help_window_t::open(this, "help/open-source_software_acknowledgment.html"); });
}
