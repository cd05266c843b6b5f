// The list of open file roots that every format reader keeps (the readers share no base class):
// sorting by short name, finding a root by path or by identity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"

// Exchange sort by lower-cased short name, ascending.
template <class R>
void SortRootsByShortName(std::vector<std::unique_ptr<R>>& Roots) {
  for (size_t i = 0; i + 1 < Roots.size(); ++i)
    for (size_t j = i + 1; j < Roots.size(); ++j)
      if (vcl::LowerCase(Roots[j]->ShortName) < vcl::LowerCase(Roots[i]->ShortName))
        std::swap(Roots[i], Roots[j]);
}

// The first root whose path equals FileName ignoring case: the opened path for a cached copy,
// else the file name.
template <class R>
R* FindRootByPath(const std::vector<std::unique_ptr<R>>& Roots, const std::string& FileName) {
  const std::string lower = vcl::LowerCase(FileName);
  for (auto& r : Roots) {
    const std::string& name = r->IsCachedCopy() ? r->OpenedFileName : r->FileName;
    if (!name.empty() && vcl::LowerCase(name) == lower) return r.get();
  }
  return nullptr;
}

// Index of Root in the list; -1 when it is not there.
template <class R>
int IndexOfRoot(const std::vector<std::unique_ptr<R>>& Roots, const R* Root) {
  for (size_t i = 0; i < Roots.size(); ++i)
    if (Roots[i].get() == Root) return static_cast<int>(i);
  return -1;
}
