// TCCSWriter: writes a set of calculated signals as a .ccs container (indented UTF-8 XML). Every
// write, flush and close failure makes SaveToFile false with an error.
#pragma once

#include <string>
#include <vector>

#include "vcl/Components.h"
#include "viewer/formats/CSSignalSet.h"
#include "xml/DocumentWriter.h"

class TCCSWriter : public vcl::TComponent {
 public:
  explicit TCCSWriter(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

  bool SaveToFile(const std::string& FileName);
  // The document as text (the same bytes SaveToFile writes), for FILENAME the given name.
  bool SaveToText(const std::string& FileName, std::string& Text);
  bool WriteHeader();
  bool WriteBody();
  bool WriteConversion(TcsConversion* Conversion);
  bool WriteSignal(TcsData* Signal);

  void OpenElement(const std::string& Name) { OpenElementWith(Name, {}); }
  void OpenElementWith(const std::string& Name, const std::vector<xml::Attribute>& Attributes);
  void CloseElement(const std::string& Name);
  void WriteElement(const std::string& Name, const std::string& Value) {
    WriteElementWith(Name, Value, {});
  }
  void WriteElementWith(const std::string& Name, const std::string& Value,
                        const std::vector<xml::Attribute>& Attributes);

  std::string Version = "1.0";
  std::string ApplicationName, ApplicationVersion, Project, Description, Author, Organization;
  TcsSignalSet* SignalSet = nullptr;

 private:
  bool WriteDocument(const std::string& FileName);
  std::string Real(double Value) const;

  xml::DocumentWriter FWriter;
  std::vector<std::string> FStack;
};
