/*
 * Tests TCustomRanges. Parse turns a comma-separated list of prefixes (address/length) and spans
 * (first-last) into inclusive address ranges, which are read back through Ranges, HasRanges and
 * Contains. With a true second argument, Parse only validates. A bad item throws EParserError
 * naming that item and leaves the set that was parsed before it in place.
 */
#include "core/net/custom_ranges.h"

#include <gtest/gtest.h>

namespace kovalix {
namespace {

// Records a test failure and returns a default TIPAddr when a fixture text does not parse, so a
// typo in an expected end shows up as its own failure.
TIPAddr Addr(const char* Text) {
    TIPAddr A;
    EXPECT_TRUE(TIPAddr::TryParse(Text, A)) << Text;
    return A;
}

struct TGoodCase {
    const char* Text;
    std::vector<std::pair<const char*, const char*>> Ranges;
};

TEST(CustomRangesTest, ParsesPrefixesAndSpansIntoInclusiveRanges) {
    const TGoodCase Cases[] = {
        {"", {}},
        {"192.168.0.0/16", {{"192.168.0.0", "192.168.255.255"}}},
        {"192.168.7.9/24", {{"192.168.7.0", "192.168.7.255"}}},  // host bits of the address are cleared
        {"10.0.0.1/32", {{"10.0.0.1", "10.0.0.1"}}},
        {"10.0.0.5/-1", {{"10.0.0.5", "10.0.0.5"}}},  // a negative length changes no bit
        {"10.0.0.1-10.0.0.9", {{"10.0.0.1", "10.0.0.9"}}},
        {" 10.0.0.0 / 8 ,\t172.16.0.0/12", {{"10.0.0.0", "10.255.255.255"}, {"172.16.0.0", "172.31.255.255"}}},
        {"fe80::/10", {{"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}}},
        {"2001:db8::1/128", {{"2001:db8::1", "2001:db8::1"}}},
        {"2001:db8::1-2001:db8::ff", {{"2001:db8::1", "2001:db8::ff"}}},
    };
    for (const TGoodCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TCustomRanges Set;
        Set.Parse(C.Text, false);
        const TIPAddrPairList Got = Set.Ranges();
        ASSERT_EQ(Got.size(), C.Ranges.size());
        for (size_t I = 0; I < Got.size(); ++I) {
            EXPECT_EQ(Got[I].First, Addr(C.Ranges[I].first));
            EXPECT_EQ(Got[I].Last, Addr(C.Ranges[I].second));
        }
        EXPECT_EQ(Set.HasRanges(), !C.Ranges.empty());
    }
}

TEST(CustomRangesTest, ABadItemRaisesWithItsTextAndLeavesTheLiveSetAsItWas) {
    const std::pair<const char*, const char*> Cases[] = {
        {"192/8", "Erroneus string: 192/8"},          // a text without ":" is never IPv6, so not 192::/8
        {"10.0.0.1", "Erroneus string: 10.0.0.1"},    // a single address needs /32 or a-a
        {"0.0.0.0/0", "Erroneus string: 0.0.0.0/0"},  // its first end is unspecified
        {"10.0.0.9-10.0.0.1", "Erroneus string: 10.0.0.9-10.0.0.1"},
        {"10.0.0.0/33", "Erroneus string: 10.0.0.0/33"},
        {"10.0.0.0/x", "Erroneus string: 10.0.0.0/x"},
        {"10.0.0.0/8,", "Erroneus string: "},                                       // a trailing comma is an empty item
        {"10.0.0.0/8 172.16.0.0/12", "Erroneus string: 10.0.0.0/8 172.16.0.0/12"},  // blanks do not split
        {"::/0", "Erroneus string: ::/0"},
    };
    // The set starts with one valid range, so each failing parse is checked against it: after
    // every error, exactly that range remains and still contains 10.1.2.3.
    TCustomRanges Set;
    Set.Parse("10.1.0.0/16", false);
    for (const auto& [Text, Message] : Cases) {
        SCOPED_TRACE(Text);
        try {
            Set.Parse(Text, false);
            ADD_FAILURE() << "no error";
        } catch (const EParserError& E) {
            EXPECT_EQ(E.Message(), Message);
        }
        ASSERT_EQ(Set.Ranges().size(), 1u);
        EXPECT_TRUE(Set.Contains(Addr("10.1.2.3")));
    }
}

TEST(CustomRangesTest, ValidationNeverChangesTheSetAndContainsKeepsToTheFamily) {
    TCustomRanges Set;
    // With validation on, the text is checked but nothing is stored, so the set stays empty and
    // contains no address.
    Set.Parse("10.0.0.0/8,2001:db8::/32", true);
    EXPECT_FALSE(Set.HasRanges());
    EXPECT_FALSE(Set.Contains(Addr("10.0.0.1")));
    Set.Parse("10.0.0.0/8,2001:db8::/32", false);
    EXPECT_TRUE(Set.Contains(Addr("10.255.255.255")));
    EXPECT_FALSE(Set.Contains(Addr("11.0.0.0")));
    EXPECT_TRUE(Set.Contains(Addr("2001:db8:ffff::1")));
    EXPECT_FALSE(Set.Contains(Addr("::ffff:a00:1")));  // 10.0.0.1 mapped into IPv6 is another family
    // An empty text parses to no items and clears the set, unlike an empty item after a comma,
    // which is an error.
    Set.Parse("", false);
    EXPECT_FALSE(Set.HasRanges());
}

}  // namespace
}  // namespace kovalix
