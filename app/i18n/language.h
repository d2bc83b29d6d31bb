// Which language a program shows. The window speaks Japanese unless the
// locale asks for English; the command line speaks English unless it asks
// for Japanese, so a terminal never mixes the two.
#pragma once
#include <QString>
#include <string>

namespace plumtree::i18n {

enum class Language { Japanese, English };

// The locale's language code from the first of LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG that is set and not empty ("" when none is).
std::string localeLanguage();
Language windowLanguage();
Language cliLanguage();

// Makes `display` answer in `lang` (the window's texts are Japanese at the
// source, so Japanese needs no catalogue).
void install(Language lang);
Language installed();

// What to show for one of the model's Japanese texts (caption, tooltip,
// list entry, message): its translation in the installed language, the text
// itself when there is none.
QString display(const std::string& japanese);

}  // namespace plumtree::i18n
