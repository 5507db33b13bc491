/*
 * Builds the report from separate writes: number 53 at position 10 reads "Error 53  at pgm-ctr: 10
 * ", two blanks before "at".
 */
#include "lifecycle/error_report.hpp"

namespace tokos {

std::string Numeral(unsigned number) { return ' ' + std::to_string(number) + ' '; }

void WriteErrorReport(Console& console, ErrorNumber number, Position at) {
  console.NewLine();
  console.EmitText("Error");
  console.EmitText(Numeral(number));
  if (number < 256) {
    console.EmitText(" at pgm-ctr:");
    console.EmitText(Numeral(at.value));
  }
}

}  // namespace tokos
