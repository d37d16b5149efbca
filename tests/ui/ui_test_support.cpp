#include "ui_test_support.h"

#include "ui/ui_application.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

// Qt's offscreen platform never frees its screen; the leak checker of the
// AddressSanitizer run would report it (and what hangs off it) at exit.
// Only allocations made inside Qt are named here, so a widget or object that
// our code leaks is still reported by its own allocation.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QObject::QObject\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

namespace {

// The application must exist before any widget and live until the end.
class qt_environment_t : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Offscreen unless the caller chose a platform (screenshots run on
        // xcb under Xvfb).
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = {name, nullptr};
        m_app = new ui_application_t(argc, argv);
        ui_application_t::install_style_sheet();
    }
    void TearDown() override
    {
        drain_events();
        delete m_app;
        m_app = nullptr;
    }

private:
    ui_application_t* m_app = nullptr;
};

const auto* g_env = ::testing::AddGlobalTestEnvironment(new qt_environment_t);

}  // namespace

dialog_recorder_t::dialog_recorder_t()
{
    ui_dialog::set_responder([this](const ui_dialog_request_t& req) {
        requests.push_back(req);
        ui_dialog_answer_t a;
        switch (req.kind) {
        case ui_dialog_request_t::SAVE_FILE:
        case ui_dialog_request_t::OPEN_FILE:
            if (!files.empty()) {
                a.file = files.front();
                files.pop_front();
            }
            break;
        case ui_dialog_request_t::QUESTION:
            a.button = QMessageBox::No;
            if (!buttons.empty()) {
                a.button = buttons.front();
                buttons.pop_front();
            }
            break;
        default:
            break;
        }
        return a;
    });
}

dialog_recorder_t::~dialog_recorder_t() { ui_dialog::set_responder(nullptr); }

QStringList dialog_recorder_t::texts() const
{
    QStringList out;
    for (const ui_dialog_request_t& r : requests) {
        if (r.kind == ui_dialog_request_t::WARNING || r.kind == ui_dialog_request_t::INFORMATION ||
            r.kind == ui_dialog_request_t::QUESTION) {
            out << r.text;
        }
    }
    return out;
}

void drain_events()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
