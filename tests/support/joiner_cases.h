#pragma once

// Where real text needs a joiner, a non-joiner or the Mongolian vowel separator, and where it
// joins nothing, told by Perl's own Unicode tables (Joining_Type, Script, Indic_Syllabic_Category,
// Extended_Pictographic), which the code under test does not ask: an outside oracle for
// joinsItsNeighbours and everything built on it.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_command.h"

namespace norvane::testing {

struct JoinerCase {
  bool kept;           // the format character stays where it stands
  std::string text;    // UTF-8: before, the format character, after
  std::size_t at = 0;  // the format character's byte offset in `text`
  std::size_t length = 0;
};

// The cases, with each kind of place:
// - a joiner and a non-joiner between two of each letter that has a joining type (Arabic,
//   Syriac, N'Ko, Mongolian, ...), kept, and a non-joiner between it and a Latin letter, not;
// - both after each virama or invisible stacker, between a consonant of its script and the
//   next, and a joiner between the consonant and the virama (ra-phala), kept;
// - a joiner between two of each emoji, kept; a non-joiner there or a joiner after a letter, not;
// - the Mongolian vowel separator between two of each Mongolian letter, kept, between Latin
//   letters not;
// - both between two non-joining letters of each script (two of each), not.
// Empty without perl.
inline std::vector<JoinerCase> readJoinerCasesFromPerl() {
  static const char* const kScript = R"PERL(
use strict;
use warnings;
use Unicode::UCD qw(charprop charscripts prop_invlist);
use Encode qw(encode);
my %scripts = %{charscripts()};
sub hexs { join '', map { sprintf '%02x', ord } split //, encode('UTF-8', $_[0]) }
sub out { printf "%s %s %s %s\n", $_[0], hexs($_[1]) || '-', hexs($_[2]), hexs($_[3]) || '-' }
sub each_in { my ($property, $visit) = @_; my @list = prop_invlist($property);
  for (my $i = 0; $i < @list; $i += 2) { my $end = $i + 1 < @list ? $list[$i + 1] : 0x110000;
    $visit->(chr($_)) for $list[$i] .. $end - 1; } }
my ($zwnj, $zwj, $mvs) = (chr(0x200C), chr(0x200D), chr(0x180E));
my %consonant;
for my $script (sort keys %scripts) {
  my $taken = 0;
  for my $range (@{$scripts{$script}}) {
    for my $cp ($range->[0] .. $range->[1]) {
      my $c = chr($cp);
      next unless $c =~ /\p{L}/;
      $consonant{$script} //= $c if $c =~ /\p{InSC=Consonant}/;
      next unless $c =~ /\p{jt=U}/ && $taken < 2;
      ++$taken;
      out('escaped', $c, $zwnj, $c);
      out('escaped', $c, $zwj, $c);
    }
  }
}
for my $type ('Dual_Joining', 'Right_Joining', 'Left_Joining', 'Join_Causing') {
  each_in("Joining_Type=$type", sub { my $c = shift; return unless $c =~ /\p{L}/;
    out('kept', $c, $zwnj, $c); out('kept', $c, $zwj, $c);
    out('escaped', $c, $zwnj, 'a'); out('escaped', 'a', $zwnj, $c); });
}
for my $category ('Virama', 'Invisible_Stacker') {
  each_in("Indic_Syllabic_Category=$category", sub { my $c = shift;
    my $k = $consonant{charprop(ord $c, 'sc')}; return unless defined $k;
    out('kept', $k . $c, $zwj, $k); out('kept', $k . $c, $zwnj, $k); out('kept', $k, $zwj, $c); });
}
each_in('Extended_Pictographic', sub { my $c = shift; return unless $c =~ /\p{Assigned}/;
  out('kept', $c, $zwj, $c); out('escaped', $c, $zwnj, $c); out('escaped', 'a', $zwj, $c); });
each_in('Script=Mongolian', sub { my $c = shift; out('kept', $c, $mvs, $c) if $c =~ /\p{L}/; });
out('escaped', 'a', $mvs, 'a');
)PERL";
  const auto script = std::filesystem::temp_directory_path() /
                      ("joiner-cases-" + std::to_string(::getpid()) + ".pl");
  std::ofstream(script) << kScript;
  std::istringstream lines(runCommand("perl " + script.string()));
  std::filesystem::remove(script);
  const auto bytes = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::vector<JoinerCase> cases;
  for (std::string kind, before, c, after; lines >> kind >> before >> c >> after;) {
    JoinerCase one{kind == "kept", before == "-" ? "" : bytes(before)};
    one.at = one.text.size();
    one.length = c.size() / 2;
    one.text += bytes(c) + (after == "-" ? "" : bytes(after));
    cases.push_back(std::move(one));
  }
  return cases;
}

// The same, read once a test program.
inline const std::vector<JoinerCase>& joinerCasesFromPerl() {
  static const std::vector<JoinerCase> cases = readJoinerCasesFromPerl();
  return cases;
}

// The characters of these Unicode names, looked up by Python's unicodedata: a flag's tags typed
// wrong here and in the code alike cannot pass. Empty without python3.
inline std::string textNamed(const std::vector<std::string>& names) {
  std::string command =
      "python3 -c 'import sys, unicodedata; "
      "print(\"\".join(unicodedata.lookup(n) for n in sys.argv[1:]).encode().hex())'";
  for (const auto& name : names) command += " '" + name + "'";
  const std::string hex = runCommand(command);
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A subdivision flag: the black flag, the code's letters as tags, the cancel tag.
inline std::string subdivisionFlag(const std::string& code) {
  std::vector<std::string> names{"WAVING BLACK FLAG"};
  for (const char letter : code)
    names.push_back(std::string("TAG LATIN SMALL LETTER ") + static_cast<char>(letter - 'a' + 'A'));
  names.push_back("CANCEL TAG");
  return textNamed(names);
}

}  // namespace norvane::testing
