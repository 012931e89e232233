#pragma once

namespace quietlume {

// From here on, every line the program writes to its standard output or error goes
// out whole, in one write: Qt's messages through one handler, and what libraries write
// in pieces through std::cerr, std::clog or std::cout (RtAudio, SentencePiece) gathered
// per thread until its line ends. So lines of different threads, and of the two streams
// on one terminal or log file, never mix mid-line. Call once, first thing in main().
void writeLogLinesWhole();

}  // namespace quietlume
