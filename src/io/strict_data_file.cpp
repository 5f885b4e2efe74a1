/*
 * Turns the text of a data file into a CommunityData, or into a refusal that names the file and
 * mostly the line. The bytes are read whole into memory, then Tokens hands out words separated by
 * whitespace, and the readers of samples, groups (optional) and species each take their section in
 * file order. That order matters, as the groups are checked against the number of samples. Inside
 * the parser a problem travels as a thrown Refusal, which parse_batch_data turns into the returned
 * string, while doubts gather in a separate list.
 */
#include "strict_data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <unordered_map>

#include "shown_text.h"
#include "text_encoding.h"

namespace nullrich {

namespace {

// A fixed set, whatever the locale, and defined for negative chars too (bytes of UTF-8 names),
// which std::isspace is not.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Refusal {
    std::string message;
};

// Tokens with their line numbers, read one at a time from the text.
class Tokens {
public:
    // Both strings are held by reference, and the tokens handed out are views into the text, so
    // the text must outlive them all.
    Tokens(const std::string& text, const std::string& name) : text_(text), name_(name) {
        position_ = byte_order_mark_size(text_);
    }

    // Skips whitespace and so may advance line_, but leaves token_line_ alone: a refusal raised
    // after this call still names the line of the last token.
    bool at_end() {
        skip_space();
        return position_ == text_.size();
    }

    std::string_view next(const std::string& expected) {
        const bool ended = at_end();
        // Set before the throw, so that a missing token is reported where the text ends, not at
        // the token before it.
        token_line_ = line_;
        if (ended) throw refusal("expected " + expected + ", found the end of the file");
        const size_t start = position_;
        while (position_ < text_.size() && !is_space(text_[position_])) ++position_;
        return std::string_view(text_).substr(start, position_ - start);
    }

    int32_t next_count(const std::string& what) {
        const std::string_view token = next(what);
        const std::string_view digits = token.substr(token.starts_with('+') || token.starts_with('-') ? 1 : 0);
        // from_chars stops without an error at the first character it cannot use, so "12x" would
        // pass as 12 without this check.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            throw refusal(what + " is not a number: " + shown_token(token));
        int32_t value = 0;
        // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
        const char* first = token.data() + (token.starts_with('+') ? 1 : 0);
        if (std::from_chars(first, token.data() + token.size(), value).ec != std::errc())
            throw refusal(what + " is out of range: " + shown_token(token));
        // The minus was let through above to get this clearer message: "-3" is refused here, while
        // "-0" passes as 0.
        if (value < 0) throw refusal(what + " is negative: " + shown_token(token));
        return value;
    }

    // Only builds the message; the caller throws it, or takes its text as a warning.
    Refusal refusal(const std::string& what) const { return {name_ + ":" + std::to_string(token_line_) + ": " + what}; }
    int64_t token_line() const { return token_line_; }

private:
    void skip_space() {
        while (position_ < text_.size() && is_space(text_[position_])) {
            // A CRLF counts as one line, since the carriage return is plain whitespace.
            if (text_[position_] == '\n') ++line_;
            ++position_;
        }
    }

    const std::string& text_;
    const std::string& name_;
    size_t position_ = 0;
    int64_t line_ = 1;
    int64_t token_line_ = 1;
};

void expect_label(Tokens& tokens, const char* label) {
    const std::string_view token = tokens.next(std::string("\"") + label + "\"");
    if (token != label) throw tokens.refusal(std::string("expected \"") + label + "\", found " + shown_token(token));
}

void read_samples(Tokens& tokens, CommunityData& data) {
    expect_label(tokens, "samples");
    const int32_t n_samples = tokens.next_count("number of samples");
    // Nothing could be placed and every row would be empty, as in a table with no sites.
    if (n_samples == 0) throw tokens.refusal("the number of samples is 0; a data file needs one sample or more");
    // 64 bits wide and checked after each addition, so it stays below twice the int32 limit and
    // cannot overflow.
    int64_t total = 0;
    for (int32_t j = 0; j < n_samples; ++j) {
        data.sample_sizes.push_back(tokens.next_count("size of sample " + std::to_string(j + 1)));
        total += data.sample_sizes.back();
        if (total > INT32_LIMIT) throw tokens.refusal("sample sizes add up to more than 2147483647");
    }
}

// Groups are runs of consecutive samples: with 6 samples, sizes 2 and 3 cover samples 1 to 2 and 3
// to 5, and sample 6 is left in no group, which is a warning and not a refusal.
void read_groups(Tokens& tokens, CommunityData& data, std::vector<std::string>& warnings) {
    const int32_t n_groups = tokens.next_count("number of groups");
    if (n_groups > data.n_samples())
        throw tokens.refusal(std::to_string(n_groups) + " groups are more than the " +
                             std::to_string(data.n_samples()) + " samples");
    std::vector<int32_t> group_sizes;
    int64_t covered = 0;
    for (int32_t g = 0; g < n_groups; ++g) {
        group_sizes.push_back(tokens.next_count("size of group " + std::to_string(g + 1)));
        covered += group_sizes.back();
        // Checked inside the loop so that the refusal names the line of the group that oversteps.
        if (covered > data.n_samples())
            throw tokens.refusal("groups 1 to " + std::to_string(g + 1) + " cover " + std::to_string(covered) +
                                 " samples, more than the " + std::to_string(data.n_samples()) + " samples");
    }
    if (covered < data.n_samples())
        warnings.push_back(tokens
                               .refusal("the groups cover samples 1 to " + std::to_string(covered) + "; samples " +
                                        std::to_string(covered + 1) + " to " + std::to_string(data.n_samples()) +
                                        " belong to no group")
                               .message);
    // The format gives groups no names, so each gets an empty one and the list still has one entry
    // per group.
    data.group_names.assign(n_groups, "");
    data.group_of_sample = groups_from_runs(group_sizes, data.n_samples());
}

void read_species(Tokens& tokens, CommunityData& data, std::vector<std::string>& warnings) {
    int64_t total = 0;
    std::unordered_map<std::string, int64_t> line_of_name;
    if (tokens.at_end()) throw tokens.refusal("no species follow \"species\"; a data file needs one or more");
    while (!tokens.at_end()) {
        const std::string name(tokens.next("a species name"));
        // Taken before next_count moves on to the abundance, which may stand on a later line.
        const int64_t line = tokens.token_line();
        // Checked here rather than left to next_count, whose message would speak of the end of the
        // file.
        if (tokens.at_end()) throw tokens.refusal("species " + shown_token(name) + " has no abundance");
        data.species_abundances.push_back(tokens.next_count("abundance of species " + shown_token(name)));
        data.species_names.push_back(name);
        total += data.species_abundances.back();
        if (total > INT32_LIMIT) throw tokens.refusal("species abundances add up to more than 2147483647");
        if (data.species_names.size() > static_cast<size_t>(INT32_LIMIT))
            throw tokens.refusal("more than 2147483647 species records");
        // Kept, since each record is a species of its own; but usually a slip.
        const auto [first, inserted] = line_of_name.try_emplace(name, line);
        // try_emplace leaves an existing entry as it is, so a third record also points back to the
        // first line.
        if (!inserted)
            warnings.push_back(tokens
                                   .refusal("species " + shown_token(name) + " is listed again (first on line " +
                                            std::to_string(first->second) + "); both records are counted")
                                   .message);
    }
}

}  // namespace

// After a Refusal, data holds only what was read before it and warnings is untouched. When just
// the totals differ, both are filled in although a refusal is returned.
std::string parse_batch_data(const std::string& text, const std::string& display_name, CommunityData& data,
                             std::vector<std::string>* warnings) {
    data = CommunityData{};
    std::vector<std::string> doubts;
    Tokens tokens(text, display_name);
    try {
        read_samples(tokens, data);
        const std::string_view label = tokens.next("\"groups\" or \"species\"");
        if (label == "groups") {
            read_groups(tokens, data, doubts);
            expect_label(tokens, "species");
        } else if (label != "species") {
            throw tokens.refusal("expected \"groups\" or \"species\", found " + shown_token(label));
        }
        read_species(tokens, data, doubts);
    } catch (const Refusal& refusal) {
        return refusal.message;
    }
    // The readers above do not set sample_total and species_total, so this has to come before the
    // comparison.
    finish_community_data(data);
    if (warnings != nullptr) *warnings = std::move(doubts);
    if (data.sample_total != data.species_total)
        return display_name + ": sample sizes add up to " + std::to_string(data.sample_total) +
               " but species abundances add up to " + std::to_string(data.species_total);
    return "";
}

// The descriptor stays open for the caller to close. After a read error text keeps the bytes got
// so far, so only the returned string tells whether it is whole.
std::string read_all(int descriptor, const std::string& display_name, std::string& text) {
    text.clear();
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    // Opening a folder for reading succeeds on POSIX systems, so it has to be caught here.
    if (known && S_ISDIR(status.st_mode)) return display_name + ": is a folder, not a data file";
    // The size serves only to reserve memory and word the message; the loop reads to the end
    // whatever it says, so pipes work too.
    const bool sized = known && S_ISREG(status.st_mode) && status.st_size > 0;
    const std::string expected = sized ? " of " + std::to_string(status.st_size) : "";
    // A short read would pass for a whole file that ends early: a count cut
    // in two, sites and species missing. Every way out but the end is a refusal.
    try {
        if (sized) text.reserve(static_cast<size_t>(status.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(descriptor, buffer, sizeof buffer);
            if (got == 0) return "";
            // A signal interrupted the call before any byte came; nothing is lost by asking again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return display_name + ": cannot read: " + std::strerror(errno);
            text.append(buffer, static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        // Built before text is dropped, because it reports how many bytes had been read.
        const std::string message =
            display_name + ": not enough memory to read it (" + std::to_string(text.size()) + expected + " bytes read)";
        // clear() would keep the large buffer allocated; a fresh string lets it go.
        text = std::string();
        return message;
    }
}

std::string read_text_file(const std::string& file_name, std::string& text) {
    const int descriptor = open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return file_name + ": cannot open: " + std::strerror(errno);
    std::string problem = read_all(descriptor, file_name, text);
    close(descriptor);
    return problem;
}

std::string read_batch_data(const std::string& data_file_name, CommunityData& data,
                            std::vector<std::string>* warnings) {
    std::string text;
    if (std::string problem = read_text_file(data_file_name, text); !problem.empty()) return problem;
    return parse_batch_data(text, data_file_name, data, warnings);
}

}  // namespace nullrich
