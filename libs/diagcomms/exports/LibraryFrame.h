// The library frame: the single settings form that holds the library's state, the trace start
// records, and the binding of the bus adapter driver at attach.
#pragma once

#include <vector>

#include "CFormSerialCommunication.h"
#include "HalcombRecords.h"

namespace halcomb {

// The form, made on first use by the creating exports.
TFormSerialCommunication& Form();
// The form when one exists, else null.
TFormSerialCommunication* ExistingForm();
// Destroys the form (which closes its slots marked "ON"); a later Form() makes a fresh one.
void DestroyForm();

// Runs an export's work; no exception leaves an export: a failure gives the failure result.
template <class F>
auto Guard(F&& f, decltype(f()) failure) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

// The library's copy of the last trace start array.
std::vector<TStartTVRec>& TraceStartRecords();

}  // namespace halcomb
