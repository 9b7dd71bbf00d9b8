// The option table against what is made from it or must follow it: both
// parsers take every setting with the same meaning, and the help texts, the
// manual page and bash completion name every option and method.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "engine/methods.h"

namespace {

using sw::cli::Kind;
using sw::cli::OptionTable;

// A file that cannot be opened gives an empty string, not an error; the tests then fail because
// the lists come out empty or the names are not found.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(SEAMWRIGHT_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of a bash `local NAME="..."` list, with $settings expanded.
std::set<std::string> BashList(const std::string& bash, const std::string& name) {
  // The list may span lines, since [^"] matches a newline too. The name must follow "local "
  // directly, so asking for options does not find batch_options.
  const std::regex list("local " + name + "=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(bash, m, list)) return {};
  std::set<std::string> words;
  std::istringstream in(m[1].str());
  for (std::string w; in >> w;) {
    // The other lists take in the shared settings through this variable, so it is replaced by that
    // list's words. Any other word is kept as it stands.
    if (w == "$settings") {
      const auto s = BashList(bash, "settings");
      words.insert(s.begin(), s.end());
    } else {
      words.insert(w);
    }
  }
  return words;
}

// scope is a set of bits, and a row counts if it shares any of them with the argument. Aliases are
// added as names of their own, because completion has to offer both spellings.
std::set<std::string> TableNames(unsigned scope) {
  std::set<std::string> names;
  for (const auto& row : OptionTable()) {
    if ((row.scope & scope) == 0) continue;
    names.emplace(row.name);
    if (!row.alias.empty()) names.emplace(row.alias);
  }
  return names;
}

TEST(OptionTable, CompletionOffersExactlyTheTablesOptionsAndMethods) {
  const std::string bash = ReadSource("desktop/seamwright-cli.bash");
  std::set<std::string> settings;
  for (const auto& row : OptionTable()) {
    // An exact comparison, unlike the bit test in TableNames: a row that only shares some bits
    // with kSetting does not belong in the shared list.
    if (row.scope != sw::cli::kSetting) continue;
    settings.emplace(row.name);
    if (!row.alias.empty()) settings.emplace(row.alias);
  }
  // Comparing sets catches both an option missing from completion and one the table no longer has.
  // Order and repeats in the script do not matter.
  EXPECT_EQ(BashList(bash, "settings"), settings);
  EXPECT_EQ(BashList(bash, "options"), TableNames(sw::cli::kOneFile));
  EXPECT_EQ(BashList(bash, "batch_options"), TableNames(sw::cli::kBatch));
  EXPECT_EQ(BashList(bash, "material_options"), TableNames(sw::cli::kMaterial));
  std::set<std::string> methods;
  for (const auto& m : sw::Methods()) methods.emplace(m.name);
  EXPECT_EQ(BashList(bash, "methods"), methods);
}

TEST(OptionTable, HelpAndManualPageDescribeEveryOption) {
  // The page's source as text: \- is a hyphen, font changes are no characters.
  std::string page = ReadSource("desktop/seamwright-cli.1");
  // For example, \fB\-\-tile\fR becomes \fB--tile\fR here and --tile after the next line, the form
  // in which the table spells it.
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  const std::string usage = sw::cli::UsageText(), batch = sw::cli::BatchUsageText(),
                    material = sw::cli::MaterialUsageText();
  for (const auto& row : OptionTable()) {
    const std::string name(row.name);
    // The characters around the name may not be lowercase letters, digits or hyphens, so
    // --tile-range does not count as a mention of --tile.
    const std::regex word("(^|[^a-z0-9-])" + name + "([^a-z0-9-]|$)");
    EXPECT_TRUE(std::regex_search(page, word)) << name << " is not in seamwright-cli.1";
    // The page must name every row, but each help text only the options its own command takes.
    if (row.scope & sw::cli::kOneFile) {
      EXPECT_TRUE(std::regex_search(usage, word)) << name;
    }
    if (row.scope & sw::cli::kBatch) {
      EXPECT_TRUE(std::regex_search(batch, word)) << name;
    }
    if (row.scope & sw::cli::kMaterial) {
      EXPECT_TRUE(std::regex_search(material, word)) << name;
    }
  }
  for (const auto& m : sw::Methods()) {
    EXPECT_NE(usage.find(m.name), std::string::npos) << m.name;
    EXPECT_NE(page.find(m.name), std::string::npos) << m.name;
  }
}

// Each setting as one file and as a batch takes it: the same job.
TEST(OptionTable, BothParsersGiveEverySettingTheSameMeaning) {
  // Values appear both as a word of their own and after an equals sign, so both forms go through
  // all three parsers. A new setting in the table needs a case here, or the check at the end
  // fails.
  const std::vector<std::vector<std::string>> cases = {
      {"--region", "1,2,30,20"},
      {"--region=10%,0,80%,90.5%"},
      {"--tile", "75%"},
      {"--tile=30,20", "--shift", "50%,3"},
      {"--tile", "auto", "--tile-range", "20-40"},
      {"--tile", "auto", "--tile-range=50%-80%", "--origin", "auto"},
      {"--flatten-lighting"},
      {"--flatten-lighting=12"},
      {"--method", "paste", "--no-pile-right", "--no-pile-lower"},
      {"--method=balanced-blend", "--pile-right", "--pile-lower", "--polish"},
      {"--equalize"},
      {"--equalize=9", "--polish"},
      {"--method", "mask-edge-color", "--mask-smooth", "0"},
      {"--threads", "3", "--max-pixels", "1000", "--quality", "55", "--lossy", "--exr-half"},
  };
  std::set<std::string> covered;
  for (const auto& settings : cases) {
    std::vector<std::string> one = {"SOURCE", "-o", "TILE"}, many = {"IN", "-o", "OUT"};
    one.insert(one.end(), settings.begin(), settings.end());
    many.insert(many.end(), settings.begin(), settings.end());
    const auto a = sw::cli::ParseArguments(one);
    const auto b = sw::cli::ParseBatchArguments(many);
    EXPECT_TRUE(a.job == b.job) << settings[0];
    std::vector<std::string> set = {"MAP", "-o", "OUT"};
    set.insert(set.end(), settings.begin(), settings.end());
    const auto c = sw::cli::ParseMaterialArguments(set);
    EXPECT_TRUE(a.job == c.job) << settings[0];
    // These lie outside the job, so comparing jobs does not cover them.
    EXPECT_EQ(a.threads, c.threads);
    EXPECT_EQ(a.exrHalf, c.exrHalf);
    EXPECT_EQ(a.threads, b.threads);
    EXPECT_EQ(a.maxPixels, b.maxPixels);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.lossy, b.lossy);
    EXPECT_EQ(a.exrHalf, b.exrHalf);
    // Each case says something (the defaults are no case).
    const auto plain = sw::cli::ParseArguments({"SOURCE", "-o", "TILE"});
    // A case equal to the defaults would agree in all the parsers even if they ignored it. Threads
    // are compared apart, as they are not part of the job.
    EXPECT_TRUE(!(a.job == plain.job) || a.threads != plain.threads) << settings[0];
    // Cuts --tile=30,20 down to --tile. Without an equals sign find gives npos and the whole word
    // is kept; plain values such as 75% land in the set too, which does no harm, as only option
    // names are looked up.
    for (const std::string& s : settings) covered.insert(s.substr(0, s.find('=')));
  }
  // Every setting of the table is among the cases (but --help and --version).
  for (const auto& row : OptionTable()) {
    if (row.scope != sw::cli::kSetting || row.name == "--help" || row.name == "--version") continue;
    // Looked up by name, not alias: a case that used only the short form would not count.
    EXPECT_TRUE(covered.count(std::string(row.name))) << row.name << " has no case";
  }
  // The two options left out above. Neither call gives an output, and the first not even a source,
  // so both must be accepted without them.
  EXPECT_TRUE(sw::cli::ParseBatchArguments({"--version"}).version);
  EXPECT_TRUE(sw::cli::ParseBatchArguments({"IN", "-h"}).help);
}

}  // namespace
