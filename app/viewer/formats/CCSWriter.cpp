/*
 * Writes a signal set as a CCS XML document, to a file or into a string. SaveToFile and SaveToText
 * open the XML writer and call WriteDocument, which puts out the header and then the body: first
 * the conversions, then the signals that refer to them by number. FStack records the open
 * elements, so that after a failure closing the outer element also ends whatever was left open.
 * WriteConversion and WriteSignal rely on the numbers that WriteBody stores in the conversions
 * before it calls them.
 */
#include "viewer/formats/CCSWriter.h"

#include <algorithm>

#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

// Parameter elements written after METHOD, in order: an input (0 to 2), a constant (3 to 5),
// COUNT (6), MASK (7) or FACTOR (8).
struct Parameter {
  const char* Element;
  int Field;
};

// The order of each list is the order in the document, and element names are numbered only where a
// method has several inputs or constants. A method not listed here gets no parameters.
std::vector<Parameter> ParametersOf(uint8_t Method) {
  switch (Method) {
    case csmAverage:
    case csmIntegral:
    case csmMaximum:
    case csmMinimum:
      return {{"INPUT", 0}};
    case csmBinaryAND:
    case csmBinaryXOR:
      return {{"INPUT", 0}, {"MASK", 7}};
    case csmConst:
      return {{"CONSTANT", 3}};
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
      return {{"INPUT", 0}, {"COUNT", 6}};
    case csmMultiplex:
      return {{"INPUT-1", 0}, {"INPUT-2", 1}, {"INPUT-3", 2}};
    case csmThreshold1:
      return {
          {"INPUT-1", 0}, {"INPUT-2", 1}, {"CONSTANT-1", 3}, {"CONSTANT-2", 4}, {"CONSTANT-3", 5}};
    case csmThreshold2:
    case csmThreshold4:
      return {{"INPUT-1", 0}, {"INPUT-2", 1}, {"CONSTANT-1", 3}, {"CONSTANT-2", 4}};
    case csmThreshold3:
      return {{"INPUT-1", 0}, {"INPUT-2", 1}, {"INPUT-3", 2}, {"CONSTANT-1", 3}, {"CONSTANT-2", 4}};
    case csmWeightedCounter:
      return {{"INPUT", 0}, {"CONSTANT-1", 3}, {"CONSTANT-2", 4}, {"FACTOR", 8}};
    default:
      return {};
  }
}

// Eight hex digits with leading zeros: 255 gives "000000FF".
std::string MaskText(uint32_t Mask) { return vcl::IntToHex(Mask, 8); }

}  // namespace

std::string TCCSWriter::Real(double Value) const { return csRealText(Value); }

// The stack keeps the name as given, before the UTF-8 conversion, because CloseElement compares it
// with the caller's text.
void TCCSWriter::OpenElementWith(const std::string& Name,
                                 const std::vector<xml::Attribute>& Attributes) {
  std::vector<xml::Attribute> utf8;
  for (auto& a : Attributes) utf8.push_back({vcl::AnsiToUtf8(a.Name), vcl::AnsiToUtf8(a.Value)});
  FWriter.StartElement(vcl::AnsiToUtf8(Name), utf8);
  FStack.push_back(Name);
}

// Closes the innermost open element of that name together with everything opened inside it; a name
// that is not open does nothing. With CCS, CCS-BODY and CONVERSIONS open, closing CCS-BODY finds
// it second from the end, keep becomes 2 - 1 = 1, and CONVERSIONS and CCS-BODY are ended in that
// order, leaving CCS.
void TCCSWriter::CloseElement(const std::string& Name) {
  const auto it = std::find(FStack.rbegin(), FStack.rend(), Name);
  if (it == FStack.rend()) return;
  const size_t keep = static_cast<size_t>(FStack.rend() - it) - 1;
  while (FStack.size() > keep) {
    FWriter.EndElement(vcl::AnsiToUtf8(FStack.back()));
    FStack.pop_back();
  }
}

void TCCSWriter::WriteElementWith(const std::string& Name, const std::string& Value,
                                  const std::vector<xml::Attribute>& Attributes) {
  std::vector<xml::Attribute> utf8;
  for (auto& a : Attributes) utf8.push_back({vcl::AnsiToUtf8(a.Name), vcl::AnsiToUtf8(a.Value)});
  FWriter.Element(vcl::AnsiToUtf8(Name), vcl::AnsiToUtf8(Value), utf8);
}

// Failed is asked once after the last element instead of after each one; an exception counts as
// failure too. Elements may then still be open, and WriteDocument closes them.
bool TCCSWriter::WriteHeader() {
  try {
    OpenElement("CCS-HEADER");
    WriteElement("VERSION", Version);
    WriteElement("APPLICATION-NAME", ApplicationName);
    WriteElement("APPLICATION-VERSION", ApplicationVersion);
    WriteElement("PROJECT", Project);
    WriteElement("DESCRIPTION", Description);
    WriteElement("AUTHOR", Author);
    WriteElement("ORGANIZATION", Organization);
    CloseElement("CCS-HEADER");
    return !FWriter.Failed();
  } catch (const std::exception&) {
    return false;
  }
}

// Finds the conversion's class by trying casts and writes its number and its data. WriteId must
// have been set by WriteBody. An unknown class returns false before anything is written.
bool TCCSWriter::WriteConversion(TcsConversion* C) {
  try {
    const std::string id = vcl::IntToStr(C->WriteId);
    if (auto* l = dynamic_cast<TcsConversionLinear*>(C)) {
      OpenElement("LINEAR");
      WriteElement("CONVERSION-ID", id);
      WriteElement("PARAMETER-A", Real(l->A));
      WriteElement("PARAMETER-B", Real(l->B));
      CloseElement("LINEAR");
    } else if (auto* r = dynamic_cast<TcsConversionRational*>(C)) {
      OpenElement("RATIONAL");
      WriteElement("CONVERSION-ID", id);
      const double p[6] = {r->A, r->B, r->C, r->D, r->E, r->F};
      for (int i = 0; i < 6; ++i)
        WriteElement(std::string("PARAMETER-") + static_cast<char>('A' + i), Real(p[i]));
      CloseElement("RATIONAL");
    } else if (auto* t = dynamic_cast<TcsPointTable*>(C)) {
      // Both kinds of point table share this branch; only the MODE attribute tells a reader which
      // one it was.
      const bool interpolation = dynamic_cast<TcsConversionInterpolation*>(C) != nullptr;
      OpenElementWith("TABULAR", {{"MODE", interpolation ? "INTERPOLATION" : "SIMPLE"}});
      WriteElement("CONVERSION-ID", id);
      for (int i = 0; i < t->GetCount(); ++i) {
        OpenElement("RECORD");
        WriteElement("INPUT", Real(t->GetInput(i)));
        WriteElement("OUTPUT", Real(t->GetOutput(i)));
        CloseElement("RECORD");
      }
      CloseElement("TABULAR");
    } else if (auto* x = dynamic_cast<TcsConversionText*>(C)) {
      OpenElementWith("TABULAR", {{"MODE", "TEXT"}});
      WriteElement("CONVERSION-ID", id);
      for (int i = 0; i < x->GetCount(); ++i) {
        OpenElement("RECORD");
        WriteElement("INPUT", vcl::IntToStr(x->GetValue(i)));
        WriteElement("OUTPUT", x->GetText(i));
        CloseElement("RECORD");
      }
      CloseElement("TABULAR");
    } else if (auto* g = dynamic_cast<TcsConversionTextRange*>(C)) {
      OpenElement("RANGE");
      WriteElement("CONVERSION-ID", id);
      for (int i = 0; i < g->GetCount(); ++i) {
        OpenElement("RECORD");
        WriteElement("LOW-BOUND", Real(g->GetLowBound(i)));
        WriteElement("HIGH-BOUND", Real(g->GetHighBound(i)));
        WriteElement("OUTPUT", g->GetText(i));
        CloseElement("RECORD");
      }
      CloseElement("RANGE");
    } else {
      return false;
    }
    return !FWriter.Failed();
  } catch (const std::exception&) {
    return false;
  }
}

// Tries the three signal classes in turn and writes each as a SIGNAL element with its own TYPE
// attribute. An unknown class, or a custom signal without a method, returns false before its
// element is opened.
bool TCCSWriter::WriteSignal(TcsData* S) {
  try {
    // The rate's source text wins over the number when there is one.
    auto rate = [S] { return S->RateSource.empty() ? vcl::IntToStr(S->GetRate()) : S->RateSource; };
    // Refers to the conversion by the number that WriteBody gave it; a signal without one gets no
    // element.
    auto conversion = [this, S] {
      if (S->Conversion) WriteElement("CONVERSION-ID", vcl::IntToStr(S->Conversion->WriteId));
    };
    if (auto* f = dynamic_cast<TcsDataFormula*>(S)) {
      OpenElementWith("SIGNAL", {{"TYPE", "GENERIC"}});
      WriteElement("NAME", f->Name);
      WriteElement("UNITS", f->Units);
      WriteElement("TYPE", f->GetDataTypeKeyword());
      WriteElement("DESCRIPTION", f->Description);
      WriteElement("RATE", rate());
      conversion();
      WriteElement("EXPRESSION", f->Expression);
    } else if (auto* c = dynamic_cast<TcsDataCustom*>(S)) {
      if (!c->IsMethodSet()) {
        Dv().Error("Custom method is not set!");
        return false;
      }
      OpenElementWith("SIGNAL", {{"TYPE", "PREDEFINED"}});
      WriteElement("NAME", c->Name);
      WriteElement("UNITS", c->Units);
      WriteElement("RATE", rate());
      conversion();
      // Method numbers start at 1 and the keyword array at 0, so an unset method must be turned
      // away before this line.
      WriteElement("METHOD", csMethodKeywords[static_cast<size_t>(c->MethodId - 1)]);
      const auto refs = c->GetInputReferences();
      const double constants[3] = {c->Const1, c->Const2, c->Const3};
      for (const Parameter& p : ParametersOf(c->MethodId)) {
        // Fields 0 to 2 index refs and 3 to 5 the constants, so CONSTANT-2 with field 4 takes
        // constants[1], which is Const2. An input beyond the end of refs is written as an empty
        // element.
        std::string v;
        if (p.Field < 3)
          v = static_cast<size_t>(p.Field) < refs.size() ? refs[static_cast<size_t>(p.Field)] : "";
        else if (p.Field < 6)
          v = Real(constants[p.Field - 3]);
        else if (p.Field == 6)
          v = vcl::IntToStr(c->Count);
        else if (p.Field == 7)
          v = MaskText(c->Mask);
        else
          v = Real(c->Factor);
        WriteElement(p.Element, v);
      }
    } else if (auto* b = dynamic_cast<TcsDataBitwise*>(S)) {
      OpenElementWith("SIGNAL", {{"TYPE", "BITWISE-LOGIC"}});
      WriteElement("NAME", b->Name);
      WriteElement("UNITS", b->Units);
      WriteElement("DESCRIPTION", b->Description);
      conversion();
      WriteElement("METHOD", b->GetModeText());
      WriteElement("SIGNAL-ITEM", b->Input ? b->Input->Reference : b->InputText);
      WriteElement("MASK", MaskText(b->Mask));
    } else {
      return false;
    }
    CloseElement("SIGNAL");
    return !FWriter.Failed();
  } catch (const std::exception&) {
    return false;
  }
}

bool TCCSWriter::WriteBody() {
  try {
    const int n = SignalSet->GetCount();
    // Clears the marks and hands out numbers before anything is written. A shared conversion keeps
    // the number of its last signal: if signals 0 and 2 use one and signal 1 another, they get 2
    // and 1. Numbers stay distinct because an index belongs to one signal, which has one
    // conversion.
    for (int i = 0; i < n; ++i) {
      TcsData* s = SignalSet->GetSignal(i);
      if (s->Conversion) {
        s->Conversion->Written = false;
        s->Conversion->WriteId = i;
      }
    }
    OpenElement("CCS-BODY");
    OpenElement("CONVERSIONS");
    for (int i = 0; i < n; ++i) {
      TcsConversion* c = SignalSet->GetSignal(i)->Conversion;
      // Written makes a shared conversion appear once, at the first signal that uses it.
      if (c == nullptr || c->Written) continue;
      c->Written = true;
      if (!WriteConversion(c)) {
        Dv().Error("An error occured while trying to write signal conversion.");
        return false;
      }
    }
    CloseElement("CONVERSIONS");
    OpenElement("CALCULATED-SIGNALS");
    for (int i = 0; i < n; ++i) {
      if (!WriteSignal(SignalSet->GetSignal(i))) {
        Dv().Error("An error occured while trying to write signal configuration.");
        return false;
      }
    }
    CloseElement("CALCULATED-SIGNALS");
    CloseElement("CCS-BODY");
    return !FWriter.Failed();
  } catch (const std::exception&) {
    return false;
  }
}

// Expects FWriter to be open. On failure it closes the document and the writer itself; on success
// the writer stays open so that the caller can check the result of Close.
bool TCCSWriter::WriteDocument(const std::string& FileName) {
  FStack.clear();
  FWriter.StartDocument();
  FWriter.Comment(" Calculated signals of OrvathTolvane: https://orvath.example/ccs ");
  OpenElementWith("CCS", {{"FILENAME", vcl::ExtractFileName(FileName)}});
  auto end = [this] {
    CloseElement("CCS");
    FWriter.Close();
    FStack.clear();
  };
  // The system's own wordings.
  if (!WriteHeader()) {
    Dv().Error("An error occured while trying to save HEADER section.");
    end();
    return false;
  }
  if (!WriteBody()) {
    Dv().Error("An error occured while trying to save BODY section.");
    end();
    return false;
  }
  CloseElement("CCS");
  FStack.clear();
  return true;
}

// The set is checked before Open, so a missing set does not touch the target file.
bool TCCSWriter::SaveToFile(const std::string& FileName) {
  if (SignalSet == nullptr) {
    Dv().Error("Cannot export empty CCS structure!");
    return false;
  }
  if (!FWriter.Open(FileName)) {
    Dv().Error("An error occured while trying to write file \"" + FileName +
               "\": " + FWriter.ErrorText() + ".");
    return false;
  }
  if (!WriteDocument(FileName)) return false;
  if (!FWriter.Close()) {
    Dv().Error("An error occured while trying to write file \"" + FileName +
               "\": " + FWriter.ErrorText() + ".");
    return false;
  }
  return true;
}

// Builds the same document as SaveToFile but collects it in Text; FileName only supplies the
// FILENAME attribute and is not opened.
bool TCCSWriter::SaveToText(const std::string& FileName, std::string& Text) {
  if (SignalSet == nullptr) {
    Dv().Error("Cannot export empty CCS structure!");
    return false;
  }
  FWriter.OpenText(&Text);
  if (!WriteDocument(FileName)) return false;
  return FWriter.Close();
}
