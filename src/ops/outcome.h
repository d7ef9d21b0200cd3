// How an operation ended, as its result tells the page or the command that ran it.
#pragma once

enum class Outcome {
  done,       // everything asked for was carried out
  failed,     // stopped by a failure, which the operation has told
  cancelled,  // stopped by Cancel (or a signal) between its steps
  declined,   // a question was answered No before anything was done
};
