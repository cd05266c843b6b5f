// The formula language on arbitrary text: compile, check and evaluate with inputs set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSeeds.h"
#include "viewer/formats/CSFormula.h"

// Seeds the corpus with sample expressions, then takes each input as the expression of one
// formula, which is compiled, checked and calculated at an ordinary time and at a hugely negative
// one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  AddSeedCorpus(argc, argv, "fuzz_ccs_formula.corpus",
                {"2*pi", "SIN({Speed}) + {a.dat|Rpm} * 2 > {trip.yvd|1F|Gear}", "10 - (1 + 2) - 3",
                 "2 ^ 3 ^ 2 < 5 and t/1000 or sqrt(-1)", "1 + * 2", "((((1))))", "2e3 + .5 - lg(0)",
                 "abs(acos(asin(atan(cos(exp(ln(tan(1))))))))", "{a} {b} 2pi (1)"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TcsDataFormula f(nullptr, nullptr);
  f.Expression.assign(reinterpret_cast<const char*>(data), size);
  f.Compile();
  f.CheckExpression();
  f.CheckSyntax(f.Expression);
  // No signals are loaded here to feed the input nodes, so this hook gives each one a fixed value.
  f.OnBeforeCalculate = [&f](TcsData*) {
    for (TcsFormulaNode* n : f.InputNodes) n->Value = 1.25;
  };
  f.Time = 2.5;
  f.Calculate();
  f.Time = -1e300;
  f.Calculate();
  return 0;
}
