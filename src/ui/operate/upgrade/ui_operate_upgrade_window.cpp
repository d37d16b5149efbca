#include "ui/operate/upgrade/ui_operate_upgrade_window.h"


