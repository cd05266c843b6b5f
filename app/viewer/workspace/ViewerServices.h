// The units the hub owns or opens besides its readers: the recording converter and the
// progress window, the calculated-signal reader and writer, the MDF writer and the PIN reader.
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Forms.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/MDFWriter.h"
#include "viewer/formats/OrvathPIN.h"

#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
