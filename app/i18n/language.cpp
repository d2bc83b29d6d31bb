#include "app/i18n/language.h"

#include <cstdlib>

namespace plumtree::i18n {

namespace {
Language g_installed = Language::Japanese;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::string localeLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

Language windowLanguage() { return startsWith(localeLanguage(), "en") ? Language::English : Language::Japanese; }

Language cliLanguage() { return startsWith(localeLanguage(), "ja") ? Language::Japanese : Language::English; }

void install(Language lang) { g_installed = lang; }

Language installed() { return g_installed; }

QString display(const std::string& japanese) { return QString::fromStdString(japanese); }

}  // namespace plumtree::i18n
