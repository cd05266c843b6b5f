// Formula signals: an expression over item references in braces, numbers, named constants,
// eleven functions and arithmetic, comparison and logic operators, compiled once into a tree
// whose constant parts are folded. Scanning and building take linear time: bracket pairs are
// found once, and operators are placed on the right spine of the tree. Nesting and tree depth
// are bounded (MaxDepth): a deeper formula builds no tree and CheckSyntax gives the position
// where the bound is passed. Evaluation walks a flat list of the non-constant nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/formats/CSData.h"

enum : uint8_t { csnBinary = 2, csnFunction = 3, csnConstant = 4, csnItem = 5 };
enum : uint8_t { csfcTime = 5, csfcNumber = 6 };  // constant codes of "t" and of a number

struct TcsFormulaNode {
  uint8_t NodeKind = csnConstant;
  TcsFormulaNode* Parent = nullptr;
  bool Constant = false;
  double Value = 0;
  uint8_t Code = 0;                 // operator, function or constant code
  TcsFormulaNode* Left = nullptr;   // left operand, or a function's argument
  TcsFormulaNode* Right = nullptr;  // right operand
  double Number = 0;
  uint8_t ItemKind = 0;
  std::unique_ptr<TcsItemRecord> Item;
  int Position = 0;  // 1-based position of the node's token in the prepared text
};
using PcsFormulaNodes = std::vector<TcsFormulaNode*>;

class TcsDataFormula : public TcsData {
 public:
  static constexpr int MaxDepth = 1000;

  TcsDataFormula(TCCSReader* Reader, TcsRoot* Root);
  ~TcsDataFormula() override;

  void Compile();
  double Calculate() { return Compute(); }
  int CheckSyntax(const std::string& Text);
  int CheckExpression();
  void FreeTree();
  bool HasValueFunction() const override { return true; }

  PcsItemRecords GetInputRecords() const override;
  std::vector<std::string> GetInputReferences() const override;

  TcsFormulaNode* Tree = nullptr;
  PcsFormulaNodes InputNodes;
  std::string Expression;
  std::string ErrorText;

  // Texts of the codes ("+" ... "or", "abs" ... "tan", "false" ... "t").
  static const char* OperatorText(uint8_t Code);
  static const char* FunctionText(uint8_t Code);

 protected:
  double Compute() override;

 private:
  std::vector<std::unique_ptr<TcsFormulaNode>> FNodes;  // every node of the tree
  PcsFormulaNodes FProgram;                             // non-constant nodes, children first
};
