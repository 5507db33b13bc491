#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "intro/settings.hpp"

namespace tokos::intro {

// The program's fixed screen texts, each written exactly as stored, blanks included. They are
// Greek in Latin letters: each letter is the Latin key that types it, and a vowel in the other
// case from the rest of its word carries the stress.
namespace ScreenTexts {

inline constexpr std::string_view AlphabetKeyLine = "ELLHNIKo ALFaBHTO: ABGDEZHUIKLMNJOPRSTYFXCV";
inline constexpr std::string_view TitleLine =
    "                   MERIKa PROGRaMMATA GIA YPOLOGISMOyS ToKVN";
inline constexpr std::string_view FillCharacter = " ";
inline constexpr std::string_view CreditLine = kCreditLine;
inline constexpr std::string_view ContactLine = kContactLine;
inline constexpr std::string_view ContinuePrompt =
    "                        PatHste <ENTER> gia synExish ";

inline constexpr std::array<std::string_view, 12> ExplanationLines = {
    "LiGA LoGIA GIA TO PRoBLHMA TOY ToKOY ...",
    "To prOblhma toy tOkoy eInai Ena ... dyskoloYtsiko mauhmatikO prOblhma.",
    "Gia na to lYsoyme den xreiazOmaste mOno:",
    "1. To epitOkio,",
    "2. to kefAlaio kai",
    "3. to xrOno",
    "ALLa KYRiVS NA APANThSOYME STO ERvTHMA: PoTE PLHRvNETAI (h' ISODyNAMA",
    "PoTE KEFALAIOPOIEiTAI) O ToKOS ;;;",
    "An sto teleytaIo erVthma apantHsoyme: TOte poy ua epistrEcoyme to kefAlaio !!!",
    "tOte Exoyme to prOblhma toy aploY tOkoy.",
    "An apantHsoyme: kAue mHna !!!",
    "tOte Exoyme to prOblhma toy anatokismoY anA mHna k.l.p.",
};

inline constexpr std::string_view NextProgramName = "tt_l";

// The fixed texts a stored reference can name, by their number.
inline constexpr std::array<std::string_view, 6> Table = {
    AlphabetKeyLine, TitleLine, FillCharacter, CreditLine, ContactLine, ContinuePrompt,
};
inline constexpr std::uint16_t ContinuePromptReference = 5;
static_assert(Table[ContinuePromptReference] == ContinuePrompt);

}  // namespace ScreenTexts

static_assert(ScreenTexts::AlphabetKeyLine.size() == 43);
static_assert(ScreenTexts::TitleLine.size() == 60);
static_assert(ScreenTexts::ContinuePrompt.size() == 53);
// std::all_of, not std::ranges::all_of: the web build's C++ library (LLVM 14) has no ranges
// algorithms.
static_assert(std::all_of(ScreenTexts::ExplanationLines.begin(),
                          ScreenTexts::ExplanationLines.end(),
                          [](std::string_view line) {
                            return line.size() <= 78 && line.front() != ' ' && line.back() != ' ';
                          }),
              "every line of the page fits its row, without blanks at either end");

}  // namespace tokos::intro
