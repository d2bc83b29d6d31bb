// Which language a program shows. The window speaks Japanese unless the
// locale asks for English; the command line speaks English unless it asks
// for Japanese, so a terminal never mixes the two.
#pragma once
#include <QString>
#include <string>
#include <vector>

namespace plumtree::i18n {

enum class Language { Japanese, English };

// The locale's language code from the first of LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG that is set and not empty ("" when none is).
std::string localeLanguage();
Language windowLanguage();
Language cliLanguage();

// Makes `display` answer in `lang` (the window's texts are Japanese at the
// source, so Japanese needs no catalogue). When a Qt application object
// exists, Qt's own dialog texts follow too, as far as the system has them.
// false when the English catalogue cannot be loaded: the texts stay Japanese.
bool install(Language lang);
Language installed();

// What to show for one of the model's Japanese texts (caption, tooltip,
// list entry, message): its translation in the installed language, the text
// itself when there is none. A text of several lines that is not known as a
// whole is translated line by line; a message made of fixed pieces around a
// file name or a reason is translated as a whole, the variable part kept.
QString display(const std::string& japanese);

// The messages built as pre + variable part + post. The catalogue holds each
// as pre + "%1" + post; a reason (not a file name) is itself translated.
struct ComposedText {
  std::string pre, post;
  bool reason = false;
};
const std::vector<ComposedText>& composedTexts();

}  // namespace plumtree::i18n
