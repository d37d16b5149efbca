#include "ui/operate/scpi/ui_operate_scpi_window.h"


