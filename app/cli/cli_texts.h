// The command line's texts in one language per run: its own messages are
// English unless the locale asks for Japanese, and the window model's
// Japanese messages that reach the terminal follow the same choice.
#pragma once
#include <initializer_list>
#include <string>

#include "app/i18n/language.h"

namespace plumtree::app::cli {

void UseLanguage(i18n::Language lang);
i18n::Language CurrentLanguage();

// One of the command line's own English texts in the run's language, with
// %1, %2, … replaced by the arguments.
std::string Tr(const char* english, std::initializer_list<std::string> args = {});

// A text of the window model (Japanese) in the run's language.
std::string ModelText(const std::string& japanese);

// A reason the model gives in English (why a batch ended) in the run's
// language; file names and system reasons inside it stay as they are.
std::string ReasonText(const std::string& english);

}  // namespace plumtree::app::cli
