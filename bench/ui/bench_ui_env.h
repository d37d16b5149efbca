#pragma once
// The program's look for the windows' benchmarks: offscreen unless a
// platform is chosen, the style sheet and font as the program installs them,
// and the saved-resources list in a scratch folder.

#include "cfg/cfg_resource_mngr.h"
#include "ui/ui_application.h"

#include <QTemporaryDir>

#include <memory>

class bench_ui_env_t {
public:
    explicit bench_ui_env_t(char** argv)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_app = std::make_unique<ui_application_t>(m_argc, argv);
        ui_application_t::install_style_sheet();
        ui_application_t::install_font();
        cfg_resource_mngr_t::set_folder(m_registry.path().toStdString());
    }

private:
    int m_argc = 1;
    QTemporaryDir m_registry;
    std::unique_ptr<ui_application_t> m_app;
};
