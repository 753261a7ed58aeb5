/*
 * Compiles a content expression, a small pattern language over node-type and group names with + *
 * ? | ( ) and {n,m}, into a deterministic automaton of ContentStates. The text is trimmed, then
 * lexed and parsed by recursive descent into alternatives of sequences. NfaBuilder turns that tree
 * into an epsilon NFA: each group becomes one edge per member name, and each use of a nested group
 * gets a fresh copy. DfaBuilder then runs the subset construction over run-length-encoded NFA
 * state sets. Every stage counts against the content_limits caps; an optional ContentBudget can
 * lower the DFA caps and is drawn down after each successful compile.
 */
#include "dynamic/content_expr.h"

#include <algorithm>
#include <limits>

#include "dynamic/unicode_tables.h"
#include "util/utf8.h"

namespace fw::dyn {

namespace {
using Kind = ContentExprError::Kind;
using Cap = ContentExprError::Cap;
}

// Each kind maps to fixed text. Only UnexpectedChar, UnknownRef and PastCap read the error's other
// fields (ch, name, cap).
std::string ContentExprError::message() const {
  switch (kind) {
    case Kind::UnexpectedChar: {
      std::string out = "Unexpected character: ";
      // The character is appended as UTF-8, so a non-ASCII character prints as itself.
      utf8::append(out, ch);
      return out;
    }
    case Kind::UnknownRef: return "Unknown reference: " + name;
    case Kind::MismatchedParens: return "Mismatched parentheses";
    case Kind::EmptyExpr: return "Empty expression";
    case Kind::InvalidOperator: return "Invalid operator";
    case Kind::RepeatPastCap:
      return "Repeat count past the cap of " + std::to_string(content_limits::kMaxRepeat);
    case Kind::NestingPastCap:
      return "Parentheses nested past the cap of " + std::to_string(content_limits::kMaxParenDepth);
    case Kind::PastCap: {
      namespace l = content_limits;
      const auto past = [](const char* what, const char* whose, std::uint64_t n, const char* unit) {
        return std::string(what) + " past the " + whose + " of " + std::to_string(n) + " " + unit;
      };
      // The figure alone tells a schema's author nothing: the work grows
      // with repeats whose items may be skipped, which leave a node many
      // places to match at once, so say what to lower.
      const auto work_hint = [](const char* whose) {
        return std::string(": lower ") + whose +
               " repeat counts, above all where items are optional (x{0,n}, x?)";
      };
      // The cap chooses both the limit quoted and the wording. The two schema caps say "schema's
      // cap", so the author can tell a per-expression limit from the shared budget.
      switch (cap) {
        case Cap::NfaStates: return past("Construction", "cap", l::kMaxNfaStates, "intermediate states");
        case Cap::NfaEdges: return past("Construction", "cap", l::kMaxNfaEdges, "intermediate edges");
        case Cap::DfaStates: return past("Automaton", "cap", l::kMaxDfaStates, "states");
        case Cap::StoredRuns:
          return past("Construction", "cap", l::kMaxStoredRuns, "stored state ranges");
        case Cap::DfaWork:
          return past("Construction", "cap", l::kMaxDfaWork, "units of work") + work_hint("its");
        case Cap::SchemaDfaStates:
          return past("Automaton", "schema's cap", l::kMaxSchemaDfaStates, "states");
        case Cap::SchemaDfaWork:
          return past("Construction", "schema's cap", l::kMaxSchemaDfaWork,
                      "units of work, shared by its content expressions") +
                 work_hint("their");
      }
      // Reached only for a cap value outside the enum.
      return {};
    }
  }
  return {};
}

// A single accepting state with no edges, which accepts only empty content.
ContentExpr ContentExpr::empty() {
  ContentExpr e;
  e.states.push_back(ContentState{{}, true});
  return e;
}

namespace {

using Err = ContentExprError;
template <class T>
using R = Result<T, ContentExprError>;

// ---------------------------------------------------------------- lexer

struct Token {
  // Eof also serves as "not punctuation" inside next_token, before numbers and names are tried.
  enum class K { Plus, Star, Question, Pipe, LParen, RParen, LBrace, RBrace, Comma, Number, Eof, Name };
  K kind;
  std::uint64_t number = 0;
  // For Name tokens, a view into the lexer's text, valid only while that text lives.
  std::string_view name;
};

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// ASCII digits cannot start a name because they lex as numbers; other Unicode numeric characters
// can.
bool name_start(char32_t c) {
  if (c == '_' || c == '-') return true;
  if (is_ascii_digit(c)) return false;
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}
bool name_continue(char32_t c) {
  return c == '_' || c == '-' || is_ascii_digit(c) || unicode::is_alphabetic(c) ||
         unicode::is_numeric(c);
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}
  std::size_t cursor() const { return cursor_; }
  void set_cursor(std::size_t c) { cursor_ = c; }

  // White space is skipped one code point at a time, so multi-byte spaces count as white space
  // too.
  R<Token> next_token() {
    std::size_t len = 0;
    while (cursor_ < s_.size()) {
      const char32_t c = utf8::decode(s_, cursor_, len);
      if (!unicode::is_white_space(c)) break;
      cursor_ += len;
    }
    // At the end of input every call returns Eof, so callers may read it more than once.
    if (cursor_ >= s_.size()) return Token{Token::K::Eof, 0, {}};
    const char32_t c = utf8::decode(s_, cursor_, len);
    Token::K k;
    switch (c) {
      case '+': k = Token::K::Plus; break;
      case '*': k = Token::K::Star; break;
      case '?': k = Token::K::Question; break;
      case '|': k = Token::K::Pipe; break;
      case '(': k = Token::K::LParen; break;
      case ')': k = Token::K::RParen; break;
      case '{': k = Token::K::LBrace; break;
      case '}': k = Token::K::RBrace; break;
      case ',': k = Token::K::Comma; break;
      default: k = Token::K::Eof; break;
    }
    if (k != Token::K::Eof) {
      cursor_ += len;
      return Token{k, 0, {}};
    }
    if (is_ascii_digit(c)) {
      // A number that does not fit a machine word is unreadable, whatever
      // cap it would pass.
      std::uint64_t v = 0;
      // Digits are read byte by byte, so only ASCII digits form a number.
      while (cursor_ < s_.size() && is_ascii_digit(static_cast<unsigned char>(s_[cursor_]))) {
        const std::uint64_t d = static_cast<unsigned char>(s_[cursor_]) - '0';
        // The check refuses exactly when v*10+d would overflow. For example,
        // "20000000000000000000" fails at its last digit: v is then 2000000000000000000, which is
        // above the maximum divided by 10.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return err(Err::simple(Kind::InvalidOperator));
        v = v * 10 + d;
        ++cursor_;
      }
      return Token{Token::K::Number, v, {}};
    }
    if (name_start(c)) {
      const std::size_t start = cursor_;
      cursor_ += len;
      while (cursor_ < s_.size()) {
        const char32_t d = utf8::decode(s_, cursor_, len);
        if (!name_continue(d)) break;
        cursor_ += len;
      }
      // The name spans the whole run of name characters: "para-1 x" gives "para-1".
      return Token{Token::K::Name, 0, s_.substr(start, cursor_ - start)};
    }
    // A character that is neither punctuation, an ASCII digit nor a name start.
    return err(Err::unexpected_char(c));
  }

 private:
  std::string_view s_;
  std::size_t cursor_ = 0;
};

// ---------------------------------------------------------------- parser

struct Quantifier {
  enum class K { One, Optional, Star, Plus, Range };
  K kind = K::One;
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
};

struct ExprElement;
using Sequence = std::vector<ExprElement>;
using Alternatives = std::vector<Sequence>;

struct ExprAtom {
  enum class K { Type, Group, Nested };
  K kind;
  std::string name;     // Type, Group
  Alternatives nested;  // Nested
};

struct ExprElement {
  ExprAtom atom;
  Quantifier quantifier;
};

class Parser {
 public:
  Parser(std::string_view text, const GroupTable& groups, const NameSet& types)
      : lex_(text), groups_(groups), types_(types) {}
  Lexer& lexer() { return lex_; }

  // depth counts the open parentheses around this call; the top level is 0.
  R<Alternatives> parse_expr(std::size_t depth) {
    Alternatives alts;
    FW_TRY(Sequence first, parse_sequence(depth));
    // Empty input never gets here, but "()", "|a" and "a||b" each yield an empty sequence and are
    // refused.
    if (first.empty()) return err(Err::simple(Kind::EmptyExpr));
    alts.push_back(std::move(first));
    for (;;) {
      const std::size_t before = lex_.cursor();
      FW_TRY(Token t, lex_.next_token());
      switch (t.kind) {
        case Token::K::Pipe: {
          FW_TRY(Sequence seq, parse_sequence(depth));
          if (seq.empty()) return err(Err::simple(Kind::EmptyExpr));
          alts.push_back(std::move(seq));
          break;
        }
        case Token::K::RParen:
          lex_.set_cursor(before);  // the caller reads the ")" again
          return alts;
        // At depth above 0, the end of input returns normally, and the caller's ")" check reports
        // the missing parenthesis.
        case Token::K::Eof: return alts;
        default: return err(Err::simple(Kind::InvalidOperator));
      }
    }
  }

 private:
  // Collects atoms until |, ) or the end of input, none of which it consumes.
  R<Sequence> parse_sequence(std::size_t depth) {
    Sequence seq;
    for (;;) {
      const std::size_t saved = lex_.cursor();
      FW_TRY(Token t, lex_.next_token());
      switch (t.kind) {
        case Token::K::Name: {
          ExprAtom atom;
          // A name that is both a node type and a group is read as the type.
          if (types_.find(t.name) != types_.end()) atom.kind = ExprAtom::K::Type;
          else if (groups_.find(t.name) != groups_.end()) atom.kind = ExprAtom::K::Group;
          else return err(Err::unknown_ref(std::string(t.name)));
          atom.name = std::string(t.name);
          // A quantifier binds to this atom alone.
          FW_TRY(Quantifier q, parse_quantifier());
          seq.push_back(ExprElement{std::move(atom), q});
          break;
        }
        case Token::K::LParen: {
          // Deep nesting would exhaust the stack of this recursive parser
          // and of the builder.
          if (depth + 1 > content_limits::kMaxParenDepth)
            return err(Err::simple(Kind::NestingPastCap));
          FW_TRY(Alternatives inner, parse_expr(depth + 1));
          FW_TRY(Token close, lex_.next_token());
          if (close.kind != Token::K::RParen) return err(Err::simple(Kind::MismatchedParens));
          FW_TRY(Quantifier q, parse_quantifier());
          // An unquantified group with one alternative is spliced into the enclosing sequence: "(a
          // b) c" parses like "a b c".
          if (q.kind == Quantifier::K::One && inner.size() == 1) {
            for (auto& el : inner[0]) seq.push_back(std::move(el));
          } else {
            // A quantified group, or one with alternatives, is kept whole, and NfaBuilder copies
            // it for each use.
            ExprAtom atom{ExprAtom::K::Nested, {}, std::move(inner)};
            seq.push_back(ExprElement{std::move(atom), q});
          }
          break;
        }
        case Token::K::Pipe:
        case Token::K::RParen:
        case Token::K::Eof:
          lex_.set_cursor(saved);
          return seq;
        // A quantifier, brace, comma or number where an atom is due, as in "+a" or "a | *b".
        default: return err(Err::unexpected_char(U'?'));
      }
    }
  }

  // Without a quantifier the cursor is restored and the atom counts as K::One.
  R<Quantifier> parse_quantifier() {
    const std::size_t saved = lex_.cursor();
    FW_TRY(Token t, lex_.next_token());
    Quantifier q;
    switch (t.kind) {
      case Token::K::Plus: q.kind = Quantifier::K::Plus; return q;
      case Token::K::Star: q.kind = Quantifier::K::Star; return q;
      case Token::K::Question: q.kind = Quantifier::K::Optional; return q;
      case Token::K::LBrace: break;
      default:
        lex_.set_cursor(saved);
        return q;
    }
    const auto bad = [] { return err(Err::simple(Kind::InvalidOperator)); };
    // Accepted forms: "{n}" sets min and max to n, "{n,}" leaves max unset, and "{n,m}" sets both.
    FW_TRY(Token n, lex_.next_token());
    if (n.kind != Token::K::Number) return bad();
    q.kind = Quantifier::K::Range;
    q.min = n.number;
    FW_TRY(Token t2, lex_.next_token());
    if (t2.kind == Token::K::RBrace) {
      q.max = n.number;
    } else if (t2.kind == Token::K::Comma) {
      FW_TRY(Token t3, lex_.next_token());
      if (t3.kind == Token::K::RBrace) {
        q.max = std::nullopt;
      } else if (t3.kind == Token::K::Number) {
        FW_TRY(Token t4, lex_.next_token());
        if (t4.kind != Token::K::RBrace) return bad();
        q.max = t3.number;
      } else {
        return bad();
      }
    } else {
      return bad();
    }
    // Each repetition becomes automaton states: counts beyond the cap are
    // refused, with a message that names the cap.
    if (q.min > content_limits::kMaxRepeat || (q.max && *q.max > content_limits::kMaxRepeat))
      return err(Err::simple(Kind::RepeatPastCap));
    return q;
  }

  Lexer lex_;
  const GroupTable& groups_;
  const NameSet& types_;
};

// ---------------------------------------------------------------- NFA

struct NfaState {
  // epsilon moves consume nothing; each edge consumes one node of its label.
  std::vector<std::uint32_t> epsilon;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // (label id, target)
  bool accept = false;
};
using Nfa = std::vector<NfaState>;

// Node-type names used as edge labels, interned to small ids.
struct Labels {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::uint32_t, StringHash, StringEq> ids;
  // The first sight of a name gets the next id; the same name from a type and from a group member
  // shares one id.
  std::uint32_t id(std::string_view name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const auto i = static_cast<std::uint32_t>(names.size());
    names.emplace_back(name);
    ids.emplace(std::string(name), i);
    return i;
  }
};

class NfaBuilder {
 public:
  NfaBuilder(const GroupTable& groups, Labels& labels) : groups_(groups), labels_(labels) {}

  // State 0 is the shared start of every alternative, and each alternative's last state is made
  // accepting.
  R<Nfa> build(const Alternatives& alts) {
    Nfa nfa;
    FW_PROPAGATE(new_state(nfa));
    std::vector<std::uint32_t> ends;
    for (const auto& seq : alts) {
      std::uint32_t current = 0;
      for (const auto& el : seq) {
        if (el.atom.kind == ExprAtom::K::Nested) {
          FW_TRY(current, nested(nfa, current, el));
        } else {
          FW_TRY(current, labelled(nfa, current, el));
        }
      }
      ends.push_back(current);
    }
    for (auto e : ends) nfa[e].accept = true;
    return nfa;
  }

 private:
  R<std::uint32_t> new_state(Nfa& nfa) {
    // Every state this builder makes counts, including those built for a nested group before they
    // are copied.
    if (++created_ > content_limits::kMaxNfaStates) return err(Err::past_cap(Cap::NfaStates));
    nfa.emplace_back();
    return static_cast<std::uint32_t>(nfa.size() - 1);
  }

  // A large group repeated many times makes many edges from few states, so
  // edges have a cap of their own.
  R<Unit> add_edges(Nfa& nfa, std::uint32_t from, const std::vector<std::uint32_t>& labels,
                    std::uint32_t to) {
    // Edges are counted before they are added, so exceeding the cap fails before the vectors grow.
    edges_ += labels.size();
    if (edges_ > content_limits::kMaxNfaEdges) return err(Err::past_cap(Cap::NfaEdges));
    for (auto l : labels) nfa[from].edges.emplace_back(l, to);
    return Unit{};
  }

  R<std::uint32_t> labelled(Nfa& nfa, std::uint32_t current, const ExprElement& el) {
    std::vector<std::uint32_t> labels;
    // A group gives one label per member: with three members, each step of "block+" adds three
    // edges.
    if (el.atom.kind == ExprAtom::K::Type) {
      labels.push_back(labels_.id(el.atom.name));
    } else {
      auto it = groups_.find(el.atom.name);
      if (it == groups_.end()) return err(Err::unknown_ref(el.atom.name));
      for (const auto& m : it->second) labels.push_back(labels_.id(m));
    }
    const Quantifier& q = el.quantifier;
    switch (q.kind) {
      case Quantifier::K::One: {
        // One: the labels lead from current to a new state.
        FW_TRY(auto t, new_state(nfa));
        FW_PROPAGATE(add_edges(nfa, current, labels, t));
        return t;
      }
      case Quantifier::K::Optional: {
        FW_TRY(auto t, new_state(nfa));
        // Optional: the same edges, plus an epsilon move that skips them.
        nfa[current].epsilon.push_back(t);
        FW_PROPAGATE(add_edges(nfa, current, labels, t));
        return t;
      }
      case Quantifier::K::Star: {
        FW_TRY(auto t, new_state(nfa));
        nfa[current].epsilon.push_back(t);
        // Star: the edges loop back to current, and an epsilon move leaves the loop.
        FW_PROPAGATE(add_edges(nfa, current, labels, current));
        return t;
      }
      case Quantifier::K::Plus: {
        // Plus: one required step into t1, then a loop at t1, then an epsilon move out to t2.
        FW_TRY(auto t1, new_state(nfa));
        FW_PROPAGATE(add_edges(nfa, current, labels, t1));
        FW_TRY(auto t2, new_state(nfa));
        nfa[t1].epsilon.push_back(t2);
        FW_PROPAGATE(add_edges(nfa, t1, labels, t1));
        return t2;
      }
      case Quantifier::K::Range: {
        // For x{2,4} this makes two required states, then two optional states, each with an
        // epsilon move skipping its edge, four states in all. For x{2,} the two required states
        // are followed by a star loop.
        for (std::uint64_t i = 0; i < q.min; ++i) {
          FW_TRY(auto t, new_state(nfa));
          FW_PROPAGATE(add_edges(nfa, current, labels, t));
          current = t;
        }
        if (q.max) {
          for (std::uint64_t i = q.min; i < *q.max; ++i) {
            FW_TRY(auto t, new_state(nfa));
            nfa[current].epsilon.push_back(t);
            FW_PROPAGATE(add_edges(nfa, current, labels, t));
            current = t;
          }
        } else {
          FW_TRY(auto t, new_state(nfa));
          nfa[current].epsilon.push_back(t);
          FW_PROPAGATE(add_edges(nfa, current, labels, current));
          current = t;
        }
        return current;
      }
    }
    return current;
  }

  // Appends a fresh copy of the group's automaton; returns (entry, exit).
  R<std::pair<std::uint32_t, std::uint32_t>> copy_nested(Nfa& nfa, const Alternatives& alts) {
    // The group is built afresh for each copy, so each use has states of its own. Its states are
    // already counted by build, and the copy counts them again.
    FW_TRY(Nfa group, build(alts));
    const auto offset = static_cast<std::uint32_t>(nfa.size());
    created_ += group.size();  // the copy occupies states of its own
    if (created_ > content_limits::kMaxNfaStates) return err(Err::past_cap(Cap::NfaStates));
    for (const auto& s : group) edges_ += s.edges.size();
    if (edges_ > content_limits::kMaxNfaEdges) return err(Err::past_cap(Cap::NfaEdges));
    // Copied states keep accept false; only the exit added below links them onward.
    for (auto& s : group) {
      NfaState c;
      c.epsilon.reserve(s.epsilon.size());
      for (auto e : s.epsilon) c.epsilon.push_back(e + offset);
      c.edges.reserve(s.edges.size());
      for (auto [l, t] : s.edges) c.edges.emplace_back(l, t + offset);
      nfa.push_back(std::move(c));
    }
    FW_TRY(auto exit, new_state(nfa));
    // Every accepting state of the group moves by epsilon to the single exit.
    for (std::uint32_t i = 0; i < group.size(); ++i)
      if (group[i].accept) nfa[i + offset].epsilon.push_back(exit);
    return std::pair{offset, exit};
  }

  // A copy of the group after `current` that may be skipped (and, when
  // `repeat`, taken again); returns the state after it.
  R<std::uint32_t> skippable_copy(Nfa& nfa, std::uint32_t current, const Alternatives& alts, bool repeat) {
    FW_TRY(auto ee, copy_nested(nfa, alts));
    FW_TRY(auto t, new_state(nfa));
    // current may skip straight to t or enter the copy; the copy's exit leads to t and, when
    // repeating, back to its entry.
    nfa[current].epsilon.push_back(t);
    nfa[current].epsilon.push_back(ee.first);
    if (repeat) nfa[ee.second].epsilon.push_back(ee.first);
    nfa[ee.second].epsilon.push_back(t);
    return t;
  }

  R<std::uint32_t> nested(Nfa& nfa, std::uint32_t current, const ExprElement& el) {
    const Quantifier& q = el.quantifier;
    const Alternatives& alts = el.atom.nested;
    switch (q.kind) {
      // One: the copy is entered by an epsilon move, and its exit is the next current state.
      case Quantifier::K::One: {
        FW_TRY(auto ee, copy_nested(nfa, alts));
        nfa[current].epsilon.push_back(ee.first);
        return ee.second;
      }
      case Quantifier::K::Optional: return skippable_copy(nfa, current, alts, false);
      case Quantifier::K::Star: return skippable_copy(nfa, current, alts, true);
      // Plus: a required copy whose exit may loop back to its entry or move on to t.
      case Quantifier::K::Plus: {
        FW_TRY(auto ee, copy_nested(nfa, alts));
        FW_TRY(auto t, new_state(nfa));
        nfa[current].epsilon.push_back(ee.first);
        nfa[ee.second].epsilon.push_back(ee.first);
        nfa[ee.second].epsilon.push_back(t);
        return t;
      }
      case Quantifier::K::Range: {
        // For (a|b){1,3} this makes one required copy and two skippable ones, three copies in all;
        // with no max, the required copies are followed by one repeatable copy.
        for (std::uint64_t i = 0; i < q.min; ++i) {
          FW_TRY(auto ee, copy_nested(nfa, alts));
          nfa[current].epsilon.push_back(ee.first);
          current = ee.second;
        }
        if (!q.max) return skippable_copy(nfa, current, alts, true);
        for (std::uint64_t i = q.min; i < *q.max; ++i) {
          FW_TRY(current, skippable_copy(nfa, current, alts, false));
        }
        return current;
      }
    }
    return current;
  }

  const GroupTable& groups_;
  Labels& labels_;
  std::size_t created_ = 0;
  std::size_t edges_ = 0;
};

// ---------------------------------------------------------------- DFA

// NFA state sets are stored run-length encoded ([start, end) pairs): the sets
// of long repetition chains are intervals, so `x{0,5000}` stays small.
using RunSet = std::vector<std::uint32_t>;

// Folds every run boundary into the hash. Runs are maximal, so equal sets have equal encodings and
// equal hashes.
std::uint64_t hash_runs(const RunSet& r) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto v : r) {
    h ^= v;
    h *= 1099511628211ull;
    h ^= h >> 29;
  }
  return h;
}

// Subset construction: each DFA state is the epsilon closure of a set of NFA states. New sets are
// interned and later expanded by label, and the builder charges work as it goes against the given
// caps.
class DfaBuilder {
 public:
  // `states_cap` and `work_cap` say which limit `max_states` and `max_work`
  // are, for the refusal's message.
  DfaBuilder(const Nfa& nfa, const Labels& labels, std::size_t max_states, Cap states_cap,
             std::uint64_t max_work, Cap work_cap)
      : labels_(labels), mark_(nfa.size(), 0), label_slot_(labels.names.size(), 0),
        label_gen_(labels.names.size(), 0), max_states_(max_states), max_work_(max_work),
        states_cap_(states_cap), work_cap_(work_cap) {
    // The sets visit the automaton in no particular order: flat arrays keep
    // those visits from missing the cache on every state.
    std::size_t moves = 0, edges = 0;
    // The first pass only totals the moves and edges so the flat arrays are reserved once.
    for (const auto& st : nfa) {
      moves += st.epsilon.size();
      edges += st.edges.size();
    }
    eps_start_.reserve(nfa.size() + 1);
    edge_start_.reserve(nfa.size() + 1);
    eps_.reserve(moves);
    edges_.reserve(edges);
    accept_.reserve(nfa.size());
    // State s's epsilon moves are eps_[eps_start_[s]] up to eps_[eps_start_[s+1]], and its edges
    // likewise in edges_. The entries pushed after the loop close the last state's span.
    for (const auto& st : nfa) {
      eps_start_.push_back(static_cast<std::uint32_t>(eps_.size()));
      edge_start_.push_back(static_cast<std::uint32_t>(edges_.size()));
      eps_.insert(eps_.end(), st.epsilon.begin(), st.epsilon.end());
      edges_.insert(edges_.end(), st.edges.begin(), st.edges.end());
      accept_.push_back(st.accept ? 1 : 0);
    }
    eps_start_.push_back(static_cast<std::uint32_t>(eps_.size()));
    edge_start_.push_back(static_cast<std::uint32_t>(edges_.size()));
  }

  std::uint64_t work() const { return work_; }

  // The closure of state 0 is interned first and becomes DFA state 0. sets_ then serves as the
  // worklist: expand appends new sets, and the loop ends when it reaches the last set.
  R<ContentExpr> run() {
    std::vector<std::uint32_t> start{0};
    FW_TRY(bool accept, reach(start));
    FW_TRY(auto start_index, intern(accept));
    (void)start_index;
    for (std::size_t j = 0; j < sets_.size(); ++j) FW_PROPAGATE(expand(j));
    return std::move(out_);
  }

 private:
  // Every NFA state reachable from `from` by epsilon moves, sorted, and
  // whether one of them accepts. Unions of closures are computed in one walk
  // with a shared mark, so overlapping closures cost nothing extra.
  // The set is left sorted in `found_`.
  R<bool> reach(const std::vector<std::uint32_t>& from) {
    // Raising gen_ clears every mark at once without touching mark_.
    ++gen_;
    std::vector<std::uint32_t>& found = found_;
    found.clear();
    stack_.clear();
    for (auto s : from) {
      if (mark_[s] == gen_) continue;
      mark_[s] = gen_;
      stack_.push_back(s);
    }
    bool accept = false;
    std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
    std::uint64_t moves = 0;
    // Depth-first walk; each state is pushed at most once because it is marked when pushed.
    while (!stack_.empty()) {
      const auto s = stack_.back();
      stack_.pop_back();
      found.push_back(s);
      lo = std::min(lo, s);
      hi = std::max(hi, s);
      accept = accept || accept_[s];
      const std::uint32_t eb = eps_start_[s], ee = eps_start_[s + 1];
      moves += ee - eb;
      for (std::uint32_t k = eb; k < ee; ++k) {
        const auto e = eps_[k];
        if (mark_[e] == gen_) continue;
        mark_[e] = gen_;
        stack_.push_back(e);
      }
    }
    // The walk above is bounded by the automaton's size; what follows
    // (ordering, then run-encoding and hashing in `intern`) is charged before
    // it runs.
    work_ += from.size() + moves + 2 * found.size();
    // Dense sets (the usual case: repetition chains) are ordered by scanning
    // their span for marked states, which is cheaper than sorting.
    const bool dense = !found.empty() && hi - lo < 4 * found.size() + 64;
    if (dense) {
      work_ += hi - lo + 1;
    } else {
      // log becomes the smallest value of at least 1 with 2^log at least the set's size.
      std::uint64_t log = 1;
      while ((std::uint64_t{1} << log) < found.size()) ++log;
      work_ += found.size() * log;
    }
    // The charge is checked before the ordering work, so a refused set costs no more than its
    // walk.
    if (work_ > max_work_) return err(Err::past_cap(work_cap_));
    if (dense) {
      std::size_t k = 0;
      // Exactly the states found carry the current mark, so the scan refills found_ in ascending
      // order with nothing left over.
      for (std::uint32_t s = lo; s <= hi; ++s)
        if (mark_[s] == gen_) found[k++] = s;
    } else {
      std::sort(found.begin(), found.end());
    }
    return accept;
  }

  // Turns sorted states into [start, end) pairs: [3,4,5,9] becomes [3,6,9,10].
  static void to_runs(const std::vector<std::uint32_t>& sorted, RunSet& r) {
    r.clear();
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1) ++j;
      r.push_back(sorted[i]);
      r.push_back(sorted[j - 1] + 1);
      i = j;
    }
  }

  // Index of the DFA state for this set, creating it when new.
  // The set is the one `reach` left in `found_`. An open-addressing table
  // of set indices keyed by hash: one probe where a node-based map would
  // miss the cache several times.
  R<std::uint32_t> intern(bool accept) {
    to_runs(found_, runs_);
    const auto h = hash_runs(runs_);
    // slots_ starts at 64 and only doubles, so its size stays a power of two and the mask replaces
    // a modulo.
    std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      const std::uint32_t idx = slots_[i] - 1;
      // The hash is compared first; the full runs are compared only when the hashes match.
      if (hashes_[idx] == h && sets_[idx] == runs_) return idx;
    }
    // The caps are checked only when a new set would be stored.
    if (sets_.size() >= max_states_) return err(Err::past_cap(states_cap_));
    stored_runs_ += runs_.size();
    if (stored_runs_ > content_limits::kMaxStoredRuns) return err(Err::past_cap(Cap::StoredRuns));
    const auto idx = static_cast<std::uint32_t>(sets_.size());
    sets_.push_back(runs_);
    hashes_.push_back(h);
    // A slot holds index + 1 because 0 marks it free.
    slots_[i] = idx + 1;
    // Above half full, the table doubles and every set is reinserted from its stored hash.
    if (2 * sets_.size() > slots_.size()) {
      std::vector<std::uint32_t> grown(2 * slots_.size(), 0);
      mask = grown.size() - 1;
      for (std::uint32_t k = 0; k < sets_.size(); ++k) {
        std::size_t j = hashes_[k] & mask;
        while (grown[j] != 0) j = (j + 1) & mask;
        grown[j] = k + 1;
      }
      slots_ = std::move(grown);
    }
    // out_.states grows in step with sets_, so a set's index is also its DFA state's index.
    out_.states.push_back(ContentState{{}, accept});
    return idx;
  }

  // A flat charge for each DFA edge made, since each one stores its label's name.
  static constexpr std::uint64_t kEdgeWork = 64;

  R<Unit> expand(std::size_t j) {
    // Group the targets by label, labels in order of first sight, walking the
    // set's NFA states from the highest index to the lowest.
    ++lgen_;
    order_.clear();
    expanding_ = sets_[j];  // copy: sets_ grows below
    const RunSet& runs = expanding_;
    // Walks the runs from last to first, and each run from its highest state down: the run [3,6]
    // visits 5, 4 and then 3.
    for (std::size_t r = runs.size(); r >= 2; r -= 2) {
      const std::uint32_t lo = runs[r - 2];
      for (std::uint32_t s = runs[r - 1]; s-- > lo;) {
        // Charged per state and edge, and checked as it goes: one set of a
        // long chain of wide groups holds many edges.
        const std::uint32_t eb = edge_start_[s], ee = edge_start_[s + 1];
        work_ += 1 + (ee - eb);
        if (work_ > max_work_) return err(Err::past_cap(work_cap_));
        for (std::uint32_t k = eb; k < ee; ++k) {
          const auto [label, target] = edges_[k];
          // A label first seen in this expansion gets the next slot. Its target buffer is reused
          // from earlier expansions and cleared here.
          if (label_gen_[label] != lgen_) {
            label_gen_[label] = lgen_;
            label_slot_[label] = static_cast<std::uint32_t>(order_.size());
            if (targets_.size() <= order_.size()) targets_.emplace_back();
            targets_[order_.size()].clear();
            order_.push_back(label);
          }
          // Targets may repeat; reach skips the duplicates through its marks.
          targets_[label_slot_[label]].push_back(target);
        }
      }
    }
    for (std::size_t k = 0; k < order_.size(); ++k) {
      // Each edge of the result holds its label's name.
      work_ += kEdgeWork;
      // The targets' closure is interned, which may append a new set for run() to expand later.
      FW_TRY(bool accept, reach(targets_[k]));
      FW_TRY(auto idx, intern(accept));
      // The edges follow the order in which their labels were first seen.
      out_.states[j].next.emplace_back(labels_.names[order_[k]], idx);
    }
    return Unit{};
  }

  std::vector<std::uint32_t> eps_start_, eps_;  // epsilon moves of state s: [start[s], start[s+1])
  std::vector<std::uint32_t> edge_start_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;
  std::vector<std::uint8_t> accept_;
  const Labels& labels_;
  // mark_[s] == gen_ means s was reached in the current call to reach.
  std::vector<std::uint32_t> mark_;
  std::uint32_t gen_ = 0;
  std::vector<std::uint32_t> stack_;
  // label_slot_ and label_gen_ are indexed by label id; a slot is valid only while its label_gen_
  // equals lgen_.
  std::vector<std::uint32_t> label_slot_;
  std::vector<std::uint32_t> label_gen_;
  std::uint32_t lgen_ = 0;
  std::vector<std::uint32_t> order_;
  std::vector<std::vector<std::uint32_t>> targets_;
  std::vector<RunSet> sets_;
  std::vector<std::uint64_t> hashes_;             // per set
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(64, 0);  // set index + 1, 0 = free
  std::vector<std::uint32_t> found_;
  RunSet runs_;
  RunSet expanding_;
  std::size_t max_states_;
  std::uint64_t max_work_;
  Cap states_cap_, work_cap_;
  std::uint64_t work_ = 0;
  std::uint64_t stored_runs_ = 0;
  ContentExpr out_;
};

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len = 0;
    if (!unicode::is_white_space(utf8::decode(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the previous code point.
    std::size_t p = e - 1;
    while (p > b && utf8::is_continuation(static_cast<unsigned char>(s[p])) && e - p < 4) --p;
    // p stops at most 3 bytes back, at a byte that is not a continuation byte; decoding from p
    // must then end exactly at e.
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, p, len);
    if (p + len != e) {  // malformed tail: not white space
      break;
    }
    if (!unicode::is_white_space(c)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

}  // namespace

namespace content_expr {

// budget, when given, is shared by the caller across expressions. It lowers the DFA caps where it
// is smaller, and it is reduced only after a successful compile.
Result<ContentExpr, ContentExprError> parse_content_expr(std::string_view text,
                                                          const GroupTable& groups,
                                                          const NameSet& node_types,
                                                          ContentBudget* budget) {
  const std::string_view trimmed = trim_white_space(text);
  // Text that is empty or only white space gives the empty expression.
  if (trimmed.empty()) return ContentExpr::empty();
  Parser parser(trimmed, groups, node_types);
  FW_TRY(Alternatives alts, parser.parse_expr(0));
  FW_TRY(Token t, parser.lexer().next_token());
  // parse_expr at the top level leaves a closing ")" unread, and with no opening one it is
  // mismatched.
  if (t.kind == Token::K::RParen) return err(Err::simple(Kind::MismatchedParens));
  if (t.kind != Token::K::Eof) return err(Err::simple(Kind::InvalidOperator));
  Labels labels;
  NfaBuilder nb(groups, labels);
  FW_TRY(Nfa nfa, nb.build(alts));
  // The parse tree is no longer needed once the NFA exists.
  alts.clear();
  // These are the defaults; a budget below either one replaces it, and a refusal then names the
  // schema's cap.
  std::size_t max_states = content_limits::kMaxDfaStates;
  std::uint64_t max_work = content_limits::kMaxDfaWork;
  Cap states_cap = Cap::DfaStates, work_cap = Cap::DfaWork;
  // Whichever is smaller binds, and a refusal names it.
  if (budget && budget->states < max_states) {
    max_states = budget->states;
    states_cap = Cap::SchemaDfaStates;
  }
  if (budget && budget->work < max_work) {
    max_work = budget->work;
    work_cap = Cap::SchemaDfaWork;
  }
  DfaBuilder db(nfa, labels, max_states, states_cap, max_work, work_cap);
  nfa = Nfa{};  // the builder holds its own flat copy
  FW_TRY(ContentExpr out, db.run());
  if (budget) {
    // The budget is reduced by the states produced and the work spent, with each reduction clamped
    // so the fields stop at zero.
    budget->states -= std::min(budget->states, out.states.size());
    budget->work -= std::min(budget->work, db.work());
  }
  return out;
}

}  // namespace content_expr

}  // namespace fw::dyn
