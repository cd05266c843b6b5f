// The whole non-visual run-time.
#pragma once

#include "vcl/Classes.h"
#include "vcl/Contnrs.h"
#include "vcl/DateUtils.h"
#include "vcl/IniFiles.h"
#include "vcl/Math.h"
#include "vcl/Registry.h"
#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"
#include "vcl/System.h"
