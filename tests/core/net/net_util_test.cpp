// Address records (text forms, parsing, order, classes) and the portable half of the adapter snapshot.
#include "core/net/net_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "base/exception.h"

namespace kovalix {
namespace {

// Builds an IPv4 record from octets through IPv4FromOctets rather than the parser, so the tables
// below do not depend on the text rules they test.
TIPAddr V4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return TIPAddr::FromIPv4(IPv4FromOctets(A, B, C, D)); }

// An IPv6 address from its eight groups.
TIPAddr V6(std::initializer_list<uint16_t> Groups) {
    // Zero-filled first, so any group the list leaves out reads as zero.
    TIn6_addr Addr{};
    int I = 0;
    for (uint16_t G : Groups) {
        Addr[2 * I] = static_cast<uint8_t>(G >> 8);
        Addr[2 * I + 1] = static_cast<uint8_t>(G);
        ++I;
    }
    return TIPAddr::FromIPv6(Addr);
}

// For texts the test expects to be valid. A failed parse is reported with its text, yet the test
// goes on with the record as it was declared.
TIPAddr Parsed(const char* Text) {
    TIPAddr Addr;
    EXPECT_TRUE(TIPAddr::TryParse(Text, Addr)) << Text;
    return Addr;
}

// ---- Text ----------------------------------------------------------------------------------------------------------

TEST(IPv4TextTest, DottedTextReadsByTheListRulesAndWritesBackInPlainDecimal) {
    // Each row pairs an input with the text IPv4ToStr must write back, so one table checks both
    // the reading rules and the plain decimal form.
    const struct {
        const char* Text;
        const char* Written;  // nullptr: the parse fails
    } Cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"192.168.001.010", "192.168.1.10"},  // decimal, not octal
        {"1.2.3.4.5", "1.2.3.4"},             // parts after the fourth are ignored
        {"1.2.3.4.junk", "1.2.3.4"},
        {" 10 . 0 .0.\t1 ", "10.0.0.1"},     // blanks around parts dropped
        {"0x0A.$10.0XfF.0", "10.16.255.0"},  // hexadecimal prefixes
        {"\"10\".0.0.1", "10.0.0.1"},        // a quoted part is taken whole
        {"255.255.255.255", "255.255.255.255"},
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.", nullptr},
        {"1..3.4", nullptr},
        {"1.2.3.x", nullptr},
        {"1 2.3.4.5", nullptr},  // a blank inside a part
        {"-1.2.3.4", nullptr},
        {"0x.1.2.3", nullptr},
        {"99999999999999999999.1.1.1", nullptr},
        {"\"1.2\".3.4", nullptr},  // the quotes keep "1.2" one part
        {"", nullptr},
        {"10", nullptr},
    };
    for (const auto& C : Cases) {
        // Preset so that a failed parse can be checked for leaving the caller's word alone.
        uint32_t Addr = 0xDEADBEEF;
        const bool Ok = TIPAddr::TryParseIPv4(C.Text, Addr);
        if (!C.Written) {
            EXPECT_FALSE(Ok) << C.Text;
            // TryParseIPv4 writes its output only on success, so a caller's previous value
            // survives bad text.
            EXPECT_EQ(Addr, 0xDEADBEEFu) << "output left as it was: " << C.Text;
            continue;
        }
        // ASSERT ends the whole test at the first unexpected failure, before an unset word would
        // be formatted.
        ASSERT_TRUE(Ok) << C.Text;
        EXPECT_EQ(IPv4ToStr(Addr), C.Written) << C.Text;
    }
}

// The parsed word holds the octets in memory order, first octet first, whatever the host's byte
// order. The host-order helpers convert between that and an integer with the first octet on top.
TEST(IPv4TextTest, TheFirstOctetIsTheLowestAddressedByteOfTheWord) {
    uint32_t Addr = 0;
    ASSERT_TRUE(TIPAddr::TryParseIPv4("10.20.30.40", Addr));
    uint8_t Bytes[4];
    // memcpy reads the word's bytes as stored, so the check holds on any host byte order.
    std::memcpy(Bytes, &Addr, 4);
    EXPECT_EQ(Bytes[0], 10);
    EXPECT_EQ(Bytes[3], 40);
    // 10, 20, 30 and 40 are 0x0A, 0x14, 0x1E and 0x28, so the host-order value 0x0A141E28 has the
    // first octet in its top byte. IPv4FromHostOrder turns it back into the stored word.
    EXPECT_EQ(IPv4ToHostOrder(Addr), 0x0A141E28u);
    EXPECT_EQ(IPv4FromHostOrder(0x0A141E28u), Addr);
}

TEST(IPv6TextTest, TheLongestZeroRunIsCompressedAndTheFirstOfEqualRunsWins) {
    // In the row 1, 0, 2, 0, 0, 3, 0, 0 the zero runs are one, two and two groups long. The run at
    // groups three and four is the first of the longest, so it becomes :: and the last two zeros
    // are written out as 0:0.
    const struct {
        TIPAddr Addr;
        const char* Text;
    } Cases[] = {
        {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {V6({1, 0, 2, 0, 0, 3, 0, 0}), "1:0:2::3:0:0"},
        {V6({1, 2, 3, 4, 5, 6, 0, 8}), "1:2:3:4:5:6::8"},  // a single zero group too
        {V6({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
        {V6({0x2001, 0x0db8, 0, 0, 0, 0xff00, 0x0042, 0x8329}), "2001:db8::ff00:42:8329"},
        {V6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:102:304"},  // no dotted tail
        {V6({0xfe80, 0, 0, 0, 0xABCD, 0, 0, 1}), "fe80::abcd:0:0:1"},
        {V6({0, 2, 3, 4, 5, 6, 7, 8}), "::2:3:4:5:6:7:8"},
        {V6({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7::"},
    };
    for (const auto& C : Cases) {
        // ToString writes lowercase hexadecimal without leading zeros in a group, so group 0xABCD
        // is written abcd and 0x0db8 is written db8.
        EXPECT_EQ(C.Addr.ToString(), C.Text);
        // Every written form reads back as the same address.
        TIn6_addr Back{};
        EXPECT_TRUE(TIPAddr::TryParseIPv6(C.Text, Back)) << C.Text;
        // Compared on the raw sixteen bytes, so only the address itself counts, not the rest of
        // the record.
        EXPECT_EQ(Back, C.Addr.IPv6) << C.Text;
    }
}

TEST(IPv6TextTest, GroupsFillFromTheFrontAndFromTheBackAroundTheEmptyParts) {
    // Groups before the first empty part fill from group zero upward, and those after the last
    // empty part fill from group seven downward. FE80::A:b therefore puts fe80 first and a, b
    // last, with zeros between. 1:2 has no empty part and leaves the rest zero.
    const struct {
        const char* Text;
        TIPAddr Addr;
    } Cases[] = {
        {"::", V6({0, 0, 0, 0, 0, 0, 0, 0})},
        {"::1", V6({0, 0, 0, 0, 0, 0, 0, 1})},
        {"1::", V6({1, 0, 0, 0, 0, 0, 0, 0})},
        {"1::2", V6({1, 0, 0, 0, 0, 0, 0, 2})},
        {"1::2::3", V6({1, 0, 0, 0, 0, 0, 0, 3})},  // parts between two empty runs are ignored
        {"12345::1", V6({0x2345, 0, 0, 0, 0, 0, 0, 1})},
        {"FE80::A:b", V6({0xfe80, 0, 0, 0, 0, 0, 0x0a, 0x0b})},
        {"1:2", V6({1, 2, 0, 0, 0, 0, 0, 0})},
        {" 2001 : db8 :: 1 ", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
        {"0000000000001::", V6({1, 0, 0, 0, 0, 0, 0, 0})},
        {"::2:3:4:5:6:7:8", V6({0, 2, 3, 4, 5, 6, 7, 8})},  // "::" standing for one group at either end
        {"1:2:3:4:5:6:7::", V6({1, 2, 3, 4, 5, 6, 7, 0})},
    };
    // A group of more than four digits keeps its low sixteen bits here: 12345 gives 2345 and
    // 0000000000001 gives 1.
    for (const auto& C : Cases) {
        TIn6_addr Addr{};
        ASSERT_TRUE(TIPAddr::TryParseIPv6(C.Text, Addr)) << C.Text;
        EXPECT_EQ(Addr, C.Addr.IPv6) << C.Text;
    }
}

TEST(IPv6TextTest, DottedTailsZonesBadGroupsAndTooManyPartsFail) {
    // Refused inputs are a dotted IPv4 tail, a % zone, and nine groups with or without an empty
    // part. So are eight groups plus ::, a lone leading or trailing colon, a group that is not
    // hexadecimal or carries a sign, and text with no colon at all.
    const char* Cases[] = {
        "::ffff:1.2.3.4",
        "fe80::1%eth0",
        "1:2:3:4:5:6:7:8:9",
        "1::3:4:5:6:7:8:9",
        ":1:2:3:4:5:6:7:",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "g::1",
        "1::-1",
        "123456789::",
        "",
        "10",
        "ffff",
    };
    for (const char* Text : Cases) {
        TIn6_addr Addr;
        // Filled with 0xAA so that a failed parse which wrote anything would show in the first
        // byte.
        Addr.fill(0xAA);
        EXPECT_FALSE(TIPAddr::TryParseIPv6(Text, Addr)) << Text;
        EXPECT_EQ(Addr[0], 0xAA) << "output left as it was: " << Text;
    }
}

TEST(IPTextTest, TryParseReadsIPv4FirstThenIPv6AndATextWithoutAColonIsNeverIPv6) {
    TIPAddr Addr = V4(9, 9, 9, 9);
    EXPECT_FALSE(TIPAddr::TryParse("10", Addr));
    EXPECT_FALSE(TIPAddr::TryParse("192", Addr));  // what precedes "/8" in a custom range
    // abcd has no colon, so it is never tried as IPv6 even though it is valid hexadecimal.
    EXPECT_FALSE(TIPAddr::TryParse("abcd", Addr));
    EXPECT_FALSE(TIPAddr::TryParse("", Addr));
    EXPECT_TRUE(Addr == V4(9, 9, 9, 9)) << "output left as it was";

    ASSERT_TRUE(TIPAddr::TryParse("1.2.3.4", Addr));
    EXPECT_EQ(Addr.AddrType, atIPv4);
    EXPECT_TRUE(Addr == V4(1, 2, 3, 4));
    // :: is not dotted decimal, so the parse falls through to IPv6 and the record's type changes
    // from IPv4 to IPv6.
    ASSERT_TRUE(TIPAddr::TryParse("::", Addr));
    EXPECT_EQ(Addr.AddrType, atIPv6);
    EXPECT_TRUE(Addr.IsUnspecified());
    ASSERT_TRUE(TIPAddr::TryParse("1::", Addr));
    EXPECT_TRUE(Addr == V6({1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(IPTextTest, ARecordIsZeroBeyondItsValueSoEqualAddressesAreEqualByteForByte) {
    // All-ones IPv6 sets every byte of the address, so any byte an IPv4 parse failed to clear
    // would break the memcmp below.
    const TIPAddr FromV6 = V6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});
    TIPAddr Reused = FromV6;
    ASSERT_TRUE(TIPAddr::TryParse("10.1.2.3", Reused));
    const TIPAddr Made = V4(10, 1, 2, 3);
    // memcmp covers the whole object, padding included, so a reused record must match a freshly
    // made one byte for byte.
    EXPECT_EQ(std::memcmp(&Reused, &Made, sizeof(TIPAddr)), 0);
    const auto* Bytes = reinterpret_cast<const uint8_t*>(&Made);
    // Checked on the freshly made record too, so the match above cannot come from two records
    // sharing the same leftover bytes.
    for (std::size_t I = 8; I < sizeof(TIPAddr); ++I) EXPECT_EQ(Bytes[I], 0) << "byte " << I;
}

// ---- Hardware addresses --------------------------------------------------------------------------------------------

TEST(HWAddrTest, PairsAreWrittenInUpperCaseWithTheSeparatorBetweenThem) {
    const THWAddr Addr{{0x00, 0x15, 0x5D, 0x01, 0xA2, 0xB3}};
    // The separator goes only between pairs. '\0' means no separator, and ToString uses that form.
    EXPECT_EQ(HWAddrToStr(Addr, '-'), "00-15-5D-01-A2-B3");
    EXPECT_EQ(HWAddrToStr(Addr, '\0'), "00155D01A2B3");
    EXPECT_EQ(Addr.ToString(), "00155D01A2B3");
    EXPECT_EQ(BroadcastHWAddr.ToString(), "FFFFFFFFFFFF");
    EXPECT_EQ(ZeroHWAddr.ToString(), "000000000000");
}

TEST(HWAddrTest, ParseDropsSeparatorsAndGivesTheZeroAddressForAnyOtherLength) {
    const THWAddr Expected{{0x00, 0x15, 0x5D, 0x01, 0xA2, 0xB3}};
    const struct {
        const char* Text;
        THWAddr Addr;
    } Cases[] = {
        {"00:15:5d:01:a2:b3", Expected},
        {"0015.5D01.A2B3", Expected},
        {"00155D01A2B3", Expected},
        {"00-15-5D-01-A2-B3", Expected},
        {"00155D01A2", ZeroHWAddr},
        {"00155D01A2B3C4", ZeroHWAddr},
        {"", ZeroHWAddr},
        {"00 15 5D 01 A2 B3", ZeroHWAddr},                         // blanks are not separators
        {"00155D01A2G3", {{0x00, 0x15, 0x5D, 0x01, 0xA2, 0x00}}},  // a pair that is not hexadecimal is 0
        {"ff:ff:ff:ff:ff:ff", BroadcastHWAddr},
    };
    // Parse strips ':', '-' and '.' and then needs exactly twelve hexadecimal digits. Ten or
    // fourteen digits, or blanks, give ZeroHWAddr. A pair that is not hexadecimal, such as G3,
    // becomes 0 without spoiling the other five bytes.
    for (const auto& C : Cases) EXPECT_EQ(THWAddr::Parse(C.Text), C.Addr) << C.Text;
}

// ---- Order ---------------------------------------------------------------------------------------------------------

TEST(IPOrderTest, AddressesCompareAsBigEndianNumbersAndEveryIPv4BeforeEveryIPv6) {
    // Each row is strictly less than the next.
    const char* Ascending[] = {
        "0.0.0.0",
        "0.0.0.255",
        "1.0.0.0",
        "10.0.0.2",
        "10.0.0.10",
        "128.0.0.1",
        "255.255.255.255",
        "::",
        "::1",
        "::ffff:ffff:ffff:ffff",
        "0:0:0:1::",
        "1::",
        "8000::",
        "ffff::",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    };
    const std::size_t N = std::size(Ascending);
    for (std::size_t I = 0; I < N; ++I)
        for (std::size_t J = 0; J < N; ++J) {
            const TIPAddr A = Parsed(Ascending[I]), B = Parsed(Ascending[J]);
            // The expected sign comes from positions alone: rows 2 and 5 give -1, rows 5 and 2
            // give 1, and a row with itself gives 0.
            const int Expected = I < J ? -1 : I > J ? 1 : 0;
            EXPECT_EQ(TIPAddr::Compare(A, B), Expected) << Ascending[I] << " vs " << Ascending[J];
            EXPECT_EQ(TIPAddr::LessThan(A, B), Expected < 0) << Ascending[I] << " < " << Ascending[J];
            EXPECT_EQ(TIPAddr::GreaterThan(A, B), Expected > 0) << Ascending[I] << " > " << Ascending[J];
            EXPECT_EQ(A == B, Expected == 0) << Ascending[I] << " = " << Ascending[J];
        }
}

TEST(IPOrderTest, TheHighHalfOf128BitValuesIsComparedFirst) {
    // The first member is the high half. Small has an all-ones low half and a zero high half,
    // Large only a 1 in the high half, and Large is still the greater.
    const TUInt128 Small{0, ~0ull}, Large{1, 0};
    EXPECT_TRUE(Small < Large);
    EXPECT_TRUE(Small <= Large);
    EXPECT_TRUE(Large > Small);
    EXPECT_TRUE(Large >= Small);
    EXPECT_TRUE(Small != Large);
    EXPECT_FALSE(Small == Large);
    const TIn6_addr Addr = Parsed("1:2:3:4:5:6:7:8").IPv6;
    // Groups 1 to 4 form the high word, with group 1 in its top sixteen bits, and groups 5 to 8
    // form the low word.
    EXPECT_EQ(In6ToUInt128(Addr), (TUInt128{0x0001000200030004ull, 0x0005000600070008ull}));
    // Converting back gives the same sixteen bytes, so the two conversions invert each other.
    EXPECT_EQ(UInt128ToIn6(In6ToUInt128(Addr)), Addr);
}

TEST(IPOrderTest, InRangeNeedsOneTypeForAllThree) {
    const TIPAddr Low = V4(10, 0, 0, 1), High = V4(10, 0, 0, 9);
    // Both ends of the range are inclusive.
    EXPECT_TRUE(TIPAddr::InRange(V4(10, 0, 0, 1), Low, High));
    EXPECT_TRUE(TIPAddr::InRange(V4(10, 0, 0, 9), Low, High));
    EXPECT_FALSE(TIPAddr::InRange(V4(10, 0, 0, 10), Low, High));
    EXPECT_FALSE(TIPAddr::InRange(V4(9, 255, 255, 255), Low, High));
    EXPECT_FALSE(TIPAddr::InRange(Parsed("::a00:5"), Low, High));
    // A mixed pair is valid, yet nothing lies inside it.
    const TIPAddrPair Mixed = TIPAddrPair::Create(V4(10, 0, 0, 1), Parsed("ffff::"));
    // Valid because every IPv4 address sorts before every IPv6 one, so First is not above Last.
    EXPECT_TRUE(Mixed.IsValid());
    // InRange needs all three addresses to share one type, so with mixed ends neither an IPv4 nor
    // an IPv6 address can pass.
    EXPECT_FALSE(TIPAddr::InRange(V4(10, 0, 0, 5), Mixed.First, Mixed.Last));
    EXPECT_FALSE(TIPAddr::InRange(Parsed("::5"), Mixed.First, Mixed.Last));
}

TEST(IPOrderTest, APairIsValidWithoutAnUnspecifiedEndAndWithItsFirstEndNotAboveItsLast) {
    const struct {
        const char* First;
        const char* Last;
        bool Valid;
    } Cases[] = {
        {"10.0.0.1", "10.0.0.9", true}, {"10.0.0.5", "10.0.0.5", true}, {"10.0.0.9", "10.0.0.1", false},
        {"0.0.0.0", "10.0.0.1", false}, {"10.0.0.1", "0.0.0.0", false}, {"::", "::1", false},
        {"fe80::1", "fe80::", false},   {"fe80::", "fe80::1", true},    {"::1", "10.0.0.1", false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TIPAddrPair::Create(Parsed(C.First), Parsed(C.Last)).IsValid(), C.Valid)
            << C.First << " - " << C.Last;
}

TEST(IPOrderTest, EqualAddressesHashAlikeAndTheTypeSeparatesEqualBytes) {
    std::unordered_set<TIPAddr> Set;
    // Text with a leading blank parses to the same record, so the second insert adds nothing.
    Set.insert(Parsed("10.0.0.1"));
    Set.insert(Parsed(" 10.0.0.1"));
    Set.insert(Parsed("::a00:1"));
    Set.insert(Parsed("0:0::a00:1"));
    EXPECT_EQ(Set.size(), 2u);
    // Two spellings of one hardware address parse to equal values and so make one element.
    std::unordered_set<THWAddr> Macs{THWAddr::Parse("00:15:5d:01:a2:b3"), THWAddr::Parse("00155D01A2B3")};
    EXPECT_EQ(Macs.size(), 1u);
}

// ---- Classes -------------------------------------------------------------------------------------------------------

TEST(IPClassTest, EachAddressFallsIntoTheDocumentedClasses) {
    const struct {
        const char* Text;
        bool Unspecified, Loopback, Broadcast, LinkLocal, Private, Multicast, Global;
    } Cases[] = {
        // text                          unspec loop   bcast  link   priv   mcast  global
        {"0.0.0.0", true, false, false, false, false, false, false},
        {"127.0.0.1", false, true, false, false, false, false, false},
        {"127.0.0.2", false, false, false, false, false, false, true},
        {"10.1.2.255", false, false, true, false, true, false, false},
        {"8.8.4.255", false, false, true, false, false, false, false},
        {"255.255.255.255", false, false, true, false, false, false, false},
        {"169.254.0.5", false, false, false, false, false, false, true},
        {"169.254.1.0", false, false, false, true, false, false, false},
        {"169.254.254.254", false, false, false, true, false, false, false},
        {"169.254.255.1", false, false, false, false, false, false, true},
        {"10.0.0.0", false, false, false, false, true, false, false},
        {"172.15.255.254", false, false, false, false, false, false, true},
        {"172.16.0.0", false, false, false, false, true, false, false},
        {"172.31.255.254", false, false, false, false, true, false, false},
        {"172.32.0.0", false, false, false, false, false, false, true},
        {"192.168.1.1", false, false, false, false, true, false, false},
        {"192.169.0.1", false, false, false, false, false, false, true},
        {"223.255.255.254", false, false, false, false, false, false, true},
        {"224.0.0.1", false, false, false, false, false, true, false},
        {"239.1.2.3", false, false, false, false, false, true, false},
        {"240.0.0.1", false, false, false, false, false, false, true},
        {"8.8.4.4", false, false, false, false, false, false, true},
        {"::", true, false, false, false, false, false, false},
        {"::1", false, true, false, false, false, false, false},
        {"::2", false, false, false, false, false, false, true},
        {"fe80::1", false, false, false, true, false, false, false},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false, true, false, false, false},
        {"fec0::1", false, false, false, false, false, false, true},
        {"fe7f:ffff::", false, false, false, false, false, false, true},
        {"fc00::", false, false, false, false, true, false, false},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false, false, true, false, false},
        {"fe00::", false, false, false, false, false, false, true},
        {"fbff::1", false, false, false, false, false, false, true},
        {"ff02::1", false, false, true, false, false, true, false},
        {"ff02:1234::5678:1", false, false, true, false, false, true, false},
        {"ff02::2", false, false, false, false, false, true, false},
        {"ff05::1", false, false, false, false, false, true, false},
        {"2001:db8::1", false, false, false, false, false, false, true},
    };
    for (const auto& C : Cases) {
        const TIPAddr A = Parsed(C.Text);
        EXPECT_EQ(A.IsUnspecified(), C.Unspecified) << C.Text;
        EXPECT_EQ(A.IsLoopback(), C.Loopback) << C.Text;
        EXPECT_EQ(A.IsBroadcast(), C.Broadcast) << C.Text;
        EXPECT_EQ(A.IsLinkLocal(), C.LinkLocal) << C.Text;
        EXPECT_EQ(A.IsPrivate(), C.Private) << C.Text;
        EXPECT_EQ(A.IsMulticast(), C.Multicast) << C.Text;
        EXPECT_EQ(A.IsGlobal(), C.Global) << C.Text;
    }
}

TEST(IPClassTest, AnUnknownTypeBelongsToNoClass) {
    TIPAddr A = V4(127, 0, 0, 1);
    A.AddrType = static_cast<TAddrType>(7);
    EXPECT_FALSE(A.IsUnspecified() || A.IsLoopback() || A.IsBroadcast() || A.IsLinkLocal() || A.IsPrivate() ||
                 A.IsMulticast());
    // ToString writes nothing for a type it does not know.
    EXPECT_EQ(A.ToString(), "");
}

// ---- Adapter snapshot: the portable half --------------------------------------------------------------------------

TEST(IPv4MaskTest, APrefixLengthSetsItsTopBitsWithoutShiftingByThirtyTwo) {
    // The prefix counts the set top bits: 20 gives twenty ones then twelve zeros, which is
    // 255.255.240.0. 32 and above give all ones, and 0 gives zero without the 32-bit shift by
    // thirty-two that C++ leaves undefined.
    const struct {
        uint32_t Prefix;
        const char* Mask;
    } Cases[] = {
        {0, "0.0.0.0"},          {1, "128.0.0.0"},        {8, "255.0.0.0"},
        {20, "255.255.240.0"},   {24, "255.255.255.0"},   {31, "255.255.255.254"},
        {32, "255.255.255.255"}, {33, "255.255.255.255"}, {255, "255.255.255.255"},
    };
    for (const auto& C : Cases) EXPECT_EQ(IPv4ToStr(PrefixToIPv4Mask(C.Prefix)), C.Mask) << "/" << C.Prefix;
}

// A TIfItem whose network question is scripted and counted, so tests can drive ToString without a
// platform behind it.
class TFakeIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    // What GetNetworkName returns. The empty text stands for an adapter on no network.
    std::string Network;
    bool Fails = false;
    // Mutable because GetNetworkName is const. Counting the calls lets a test prove the question
    // was never asked.
    mutable int Asked = 0;
    std::string GetNetworkName() const override {
        ++Asked;
        if (Fails) throw Exception("network list failed");
        return Network;
    }
};

// Overrides only the item factory, so FindOrAdd creates fake items while the list's own logic is
// what gets tested.
class TFakeIfList : public TIfList {
protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TFakeIfItem>(Name);
    }
};

TEST(IfItemTest, TheDisplayNameIsTheDescriptionElseTheName) {
    // With no description, the display name falls back to the name.
    TFakeIfItem Item("{4D36E972-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(Item.GetDisplayName(), "{4D36E972-E325-11CE-BFC1-08002BE10318}");
    Item.Description = "Ethernet";
    EXPECT_EQ(Item.GetDisplayName(), "Ethernet");
}

TEST(IfItemTest, OnlyAWirelessAdapterOnANamedNetworkShowsTheArrowAndTheNetwork) {
    TFakeIfItem Item("eth0");
    Item.Description = "Wi-Fi";
    Item.Network = "Home";
    EXPECT_EQ(Item.ToString(), "Wi-Fi");  // wired: no question asked
    EXPECT_EQ(Item.Asked, 0);
    Item.IsWireless = true;
    // Wireless and on a named network, ToString adds a separator and the network name after the
    // description.
    EXPECT_EQ(Item.ToString(), "Wi-Fi \xE2\x86\x92 Home");
    Item.Network.clear();
    EXPECT_EQ(Item.ToString(), "Wi-Fi");  // not associated
    Item.Fails = true;
    // The exception raised by GetNetworkName passes through ToString.
    EXPECT_THROW(Item.ToString(), Exception);
}

TEST(IfListTest, FindOrAddMatchesNamesExactlyAndAppendsItemsOfThePlatformsKind) {
    TFakeIfList List;
    // An unknown name appends a new item at the end and returns it.
    TIfItem& First = List.FindOrAdd("eth0");
    First.Index = 2;
    // The same name finds the existing item instead of adding another.
    EXPECT_EQ(&List.FindOrAdd("eth0"), &First);
    // The match is exact, case included, so ETH0 becomes a second item.
    TIfItem& Other = List.FindOrAdd("ETH0");
    EXPECT_NE(&Other, &First);
    ASSERT_EQ(List.Count(), 2u);
    EXPECT_EQ(List[0].Index, 2u);
    EXPECT_EQ(List[1].Name, "ETH0");
    // The new item was made by NewItem, so it has the fake type.
    EXPECT_NE(dynamic_cast<TFakeIfItem*>(&List[1]), nullptr);
    EXPECT_EQ(List.Find("eth1"), nullptr);
    // Refresh empties the list, and the fake adds nothing back.
    List.Refresh();
    EXPECT_EQ(List.Count(), 0u);
}

TEST(IfListTest, SubnetsAndTheirBroadcastsComeFromEachAddressWithItsMask) {
    // Returns the raw word, unlike the record-building V4 above, since the item fields hold words.
    const auto V4 = [](uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return IPv4FromOctets(A, B, C, D); };
    TFakeIfList List;
    TIfItem& Lan = List.FindOrAdd("lan");
    Lan.IPv4Addresses = {V4(192, 168, 1, 20), V4(10, 1, 2, 3)};
    Lan.IPv4Masks = {PrefixToIPv4Mask(24), PrefixToIPv4Mask(16)};
    TIfItem& Odd = List.FindOrAdd("odd");
    // A zero address and a zero mask are skipped; an address without a mask is not paired.
    Odd.IPv4Addresses = {0, V4(172, 16, 0, 9), V4(172, 17, 0, 1), V4(172, 18, 0, 1)};
    Odd.IPv4Masks = {PrefixToIPv4Mask(24), PrefixToIPv4Mask(32), 0};
    List.FindOrAdd("v6 only");

    const std::vector<TIPv4Subnet> Subnets = IPv4Subnets(List);
    ASSERT_EQ(Subnets.size(), 3u);
    struct TCase {
        uint32_t Broadcast;
        uint32_t Inside, Outside;
    };
    const TCase Cases[] = {
        {V4(192, 168, 1, 255), V4(192, 168, 1, 7), V4(192, 168, 2, 7)},
        {V4(10, 1, 255, 255), V4(10, 1, 200, 1), V4(10, 2, 0, 1)},
        {V4(172, 16, 0, 9), V4(172, 16, 0, 9), V4(172, 16, 0, 10)},  // a /32: the host itself
    };
    for (std::size_t I = 0; I < Subnets.size(); ++I) {
        EXPECT_EQ(IPv4ToStr(Subnets[I].Broadcast()), IPv4ToStr(Cases[I].Broadcast)) << I;
        EXPECT_TRUE(InIPv4Subnets(Subnets, Cases[I].Inside)) << I;
        EXPECT_FALSE(InIPv4Subnets(Subnets, Cases[I].Outside)) << I;
    }
    // An empty subnet list contains nothing.
    EXPECT_FALSE(InIPv4Subnets({}, V4(192, 168, 1, 7)));
}

}  // namespace
}  // namespace kovalix
