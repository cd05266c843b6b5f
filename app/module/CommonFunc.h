// Plain routines the module side uses everywhere: numbers pulled out of typed or stored texts,
// key/value splitting, bit operations, packing values into command-frame bytes (least
// significant byte first) and back, integer arrays, folders and file lists. No state.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/System.h"

using TArrayOfInteger = std::vector<int32_t>;
using TArrayOfBool = std::vector<bool>;
using TArrayOfByte = std::vector<uint8_t>;
using TArrayOfString = std::vector<vcl::String>;
using TArrayOfArrayOfString = std::vector<TArrayOfString>;

// The no-number result of the integer extractors.
inline constexpr int32_t MaxInt = 2147483647;
// The no-number result of ExtractFloat.
inline constexpr double NoFloat = std::numeric_limits<double>::infinity();

// The scan every extractor shares: the first run (FromStart) or the last run of characters from
// Set. Characters before the run are skipped; with Consume every character scanned up to the
// end of the run becomes a blank in Text. The character that ends the run is left alone.
vcl::String ScanRun(vcl::String& Text, std::string_view Set, bool Consume, bool FromStart);

// ---- number extraction ----
vcl::String ExtractNumberText(vcl::String& Text, bool Consume, bool FromStart);
int32_t ExtractUnsignedInt(vcl::String& Text, bool Consume, bool FromStart);
int32_t ExtractUnsignedIntDef(std::string_view Text, int32_t Default);
int32_t ExtractSignedInt(vcl::String& Text, bool Consume, bool FromStart);
int32_t ExtractHexInt(vcl::String& Text, bool Consume, bool FromStart);
int32_t ExtractHexIntDef(std::string_view Text, int32_t Default, bool FromStart);
double ExtractFloat(vcl::String& Text, bool FromStart, bool HandleSign);
bool IsFloatText(std::string_view Text);
bool IsHexText(std::string_view Text, bool Default);
// Characters 2N-1 and 2N (1-based) read as hexadecimal; MaxInt when they hold none.
int32_t HexBytePair(std::string_view Text, int N);
// HexBytePair 1 to 4 as bytes.
void HexTextToBytes(std::string_view Text, uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4);

// Decimal digits only: the run from either end, optionally blanking what was scanned.
void ExtractDigits(vcl::String& Text, bool BlankTaken, bool FromStart, vcl::String& Digits);
// ExtractDigits as a number; MaxInt when there are none or they do not fit.
int32_t ExtractNumber(vcl::String& Text, bool BlankTaken, bool FromStart);
// Decimal text with a leading "0" when it has one character.
vcl::String TwoDigitText(int32_t Number);

// ---- key and separator texts ----
void SplitText(vcl::String& Text, std::string_view Separator, bool FromEnd, vcl::String& Rest,
               bool Swap);
void NextToken(vcl::String& Text, std::string_view Separator, bool TrimLeft, vcl::String& Token,
               bool TakeAfter);
vcl::String ValueAfterKey(std::string_view Text, std::string_view Key, std::string_view Default);
int32_t IntAfterKey(std::string_view Text, std::string_view Key, int32_t Default);
// The text between single quotes (inner quotes doubled).
vcl::String QuotedText(std::string_view Text);
vcl::String QuotedListItem(std::string_view Text);
// The platform's float text with "+" in front of positive values.
vcl::String FloatToSignedStr(double Value);
// Value * 10^Decimals rounded to the nearest integer (halves to even), divided back.
double RoundToDecimals(int Decimals, double Value);

// ---- bits (bit numbers modulo 32) ----
void SetBit(uint32_t& Value, uint32_t N);
void SetByteBit(uint8_t& Value, uint32_t N);
void ClearBit(uint32_t& Value, uint32_t N);
void ClearByteBit(uint8_t& Value, uint32_t N);
bool IsBitSet(uint32_t Value, uint32_t N);
bool IsByteBitSet(uint8_t Value, uint32_t N);

// ---- byte packing, least significant byte first ----
void SplitDword(uint32_t Value, uint8_t& B0, uint8_t& B1, uint8_t& B2, uint8_t& B3);
void SplitWord(uint16_t Value, uint8_t& Low, uint8_t& High);
void SplitSingle(float Value, uint8_t& B0, uint8_t& B1, uint8_t& B2, uint8_t& B3);
uint32_t BytesToDword(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3);
float BytesToSingle(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3);
uint16_t BytesToWord(uint8_t Low, uint8_t High);
int16_t BytesToSmallInt(uint8_t Low, uint8_t High);

// ---- integer arrays ----
void SortIntegers(int First, int Last, TArrayOfInteger& Values);
void AddInteger(int32_t Value, TArrayOfInteger& Values, bool ClearFirst, bool AllowDuplicates,
                bool SortAfter);
void CopyIntegers(const TArrayOfInteger& Source, TArrayOfInteger& Target);

// ---- folders and file lists ----
// The parent of Path as a full path with a trailing delimiter.
vcl::String ParentFolder(std::string_view Path);
// Names (without ".ext") of the entries of Folder with that extension, sorted without regard
// to case; with AppendExtension ".ext" in lower case is put back.
void ListFilesByExtension(std::string_view Folder, std::string_view Extension, TArrayOfString& List,
                          bool AppendExtension);
void ListFilesByExtension(std::string_view Folder, std::string_view Extension, vcl::TStrings& List,
                          bool AppendExtension);
// Copies the files of SourceFolder that match Pattern into TargetFolder; existing files stay.
void CopyFilesByExtension(std::string_view SourceFolder, std::string_view TargetFolder,
                          std::string_view Pattern);
// Deletes Folder with everything below it. Symbolic links are removed, never followed.
bool RemoveFolderTree(std::string_view Folder);
