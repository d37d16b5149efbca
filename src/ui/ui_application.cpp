#include "ui/ui_application.h"

#include "ui/ui_metatypes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryFile>

// The resources live in a static library: name them so the linker keeps them.
static void init_resources() { Q_INIT_RESOURCE(ui); }

ui_application_t::ui_application_t(int& argc, char** argv) : QApplication(argc, argv)
{
    init_resources();
    ui_register_metatypes();
    setApplicationName("Arbelcraft");
    setOrganizationName("Arbelcraft");
}

void ui_application_t::install_style_sheet()
{
    QString style;
    QFile file(":/qss/ui.qss");
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        if (!data.isNull()) {
            style += QString::fromUtf8(data);
        }
    }
    qApp->setStyleSheet(style);
}

void ui_application_t::install_font()
{
    // The font is stored uncompressed: registered straight from the
    // program's image, without copying its 700 kB.
    const QResource res(":/fonts/DejaVuSans.ttf");
    int id = -1;
    if (res.isValid() && res.compressionAlgorithm() == QResource::NoCompression) {
        id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(res.data()), static_cast<int>(res.size())));
    } else {
        id = QFontDatabase::addApplicationFont(":/fonts/DejaVuSans.ttf");
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    qDebug() << "font family:" << families;
    QFont font(families.isEmpty() ? QString("DejaVu Sans") : families.first());
    QApplication::setFont(font);
}

std::string ui_application_t::config_path_argument(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
        return std::string();
    }
    // Resolved now: the program changes its directory before the file is read.
    const QString arg = QString::fromLocal8Bit(argv[1]);
    return QFileInfo(arg).absoluteFilePath().toLocal8Bit().toStdString();
}

bool ui_application_t::enter_program_directory()
{
    return QDir::setCurrent(QCoreApplication::applicationDirPath());
}

QString ui_application_t::resource_folder()
{
    return resource_folder(QCoreApplication::applicationDirPath(),
                           QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

QString ui_application_t::resource_folder(const QString& program_dir, const QString& user_dir)
{
    // "resource.ini" is replaced through a temporary file in its folder, so
    // the folder must take a new file.  Trying it is the only sound test:
    // permission bits say nothing for root or on a read-only file system.
    const QDir program(program_dir);
    // An installed program (bin/ beside share/arbelcraft) keeps the user's
    // list with the user, also when root could write into the system folder.
    const bool installed = QFileInfo(program.filePath("../share/arbelcraft")).isDir();
    QTemporaryFile probe(program.filePath(".resource-probe-XXXXXX"));
    if (!installed && probe.open()) {
        return program.absolutePath();
    }
    QDir().mkpath(user_dir);
    const QString user_file = QDir(user_dir).filePath("resource.ini");
    const QString shipped = program.filePath("resource.ini");
    // First run from a read-only installation: start from the shipped list.
    if (!QFileInfo::exists(user_file) && QFileInfo(shipped).isReadable()) {
        QFile::copy(shipped, user_file);
    }
    return user_dir;
}

void ui_register_metatypes()
{
    qRegisterMetaType<plib_kvr_model_t>("plib_kvr_model_t");
    qRegisterMetaType<plib_kvr_series_t>("plib_kvr_series_t");
    qRegisterMetaType<plib_switch_t>("plib_switch_t");
    qRegisterMetaType<std::string>("std::string");
}
