#pragma once
// The windows the job panel drives: the log window, the power-off countdown
// and the file and drive chooser.
#include "file_selector.h"
#include "log_window.h"
#include "shutdown_manager.h"
