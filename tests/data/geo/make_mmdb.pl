#!/usr/bin/perl
# Writes a geolocation test database with the reference writer.
#   make_mmdb.pl OUT RECORD_SIZE IP_VERSION KIND [COUNT] [SEED]
# KIND: "flags"   two countries: 192.0.2.0/24 "de", 2001:db8::/32 "fr", 198.51.100.0/24 without one;
#       "types"   every type the reader decodes (and shared values written once, reached by pointer);
#       "int32"   one record with a signed 32-bit value; "float" one with a float;
#       "random"  COUNT networks (IPv4 /24 and, in IPv6 trees, IPv6 /28) with country records; their
#                 first addresses also go to OUT.networks, one a line.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($out, $record_size, $ip_version, $kind, $count, $seed) = @ARGV;
$count //= 1000;
srand($seed // 1);

my %types = (
    country => 'map', iso_code => 'utf8_string', names => 'map', en => 'utf8_string', de => 'utf8_string',
    geoname_id => 'uint32', is_in_european_union => 'boolean', location => 'map', latitude => 'double',
    longitude => 'double', accuracy_radius => 'uint16', big => 'uint64', huge => 'uint128', list => ['array', 'utf8_string'], places => ['array', 'map'],
    shared => 'map', label => 'utf8_string', signed => 'int32', ratio => 'float', continent => 'map',
    code => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => $ip_version, record_size => $record_size, database_type => 'Kovalix-Test',
    languages => ['en'], description => { en => 'Kovalix test database' },
    map_key_type_callback => sub { $types{ $_[0] } }, remove_reserved_networks => 0,
    alias_ipv6_to_ipv4 => 0,
);
my $v6 = $ip_version == 6;
sub country { my ($code, $name) = @_; return { iso_code => $code, names => { en => $name, de => $name }, geoname_id => 1000 + ord($code) } }

if ($kind eq 'flags') {
    $tree->insert_network('192.0.2.0/24', { country => country('DE', 'Germany') });
    $tree->insert_network('2001:db8::/32', { country => country('FR', 'France') }) if $v6;
    $tree->insert_network('198.51.100.0/24', { continent => { code => 'EU' } });
} elsif ($kind eq 'types') {
    my $shared = { label => 'same map', list => ['x', 'y', 'z'] };
    $tree->insert_network('1.2.3.0/24', {
        country => country('AT', 'Austria'), is_in_european_union => 1,
        location => { latitude => 48.2, longitude => 16.37, accuracy_radius => 50 },
        big => '18446744073709551615', huge => '1339673755198158349044581307228491536', list => ['a', 'b'], places => [{ code => 'x' }, { code => 'y' }],
        shared => $shared,
    });
    $tree->insert_network('1.2.4.0/24', { shared => $shared, country => country('AT', 'Austria') });
    $tree->insert_network('2001:db8::/32', { country => country('CH', 'Switzerland') }) if $v6;
} elsif ($kind eq 'int32') {
    $tree->insert_network('1.2.3.0/24', { signed => -5 });
} elsif ($kind eq 'float') {
    $tree->insert_network('1.2.3.0/24', { ratio => 1.5 });
} elsif ($kind eq 'random') {
    my @codes = map { chr(65 + int(rand(26))) . chr(65 + int(rand(26))) } 1 .. 200;
    my %seen;
    open(my $list, '>', "$out.networks") or die "$out.networks: $!\n";
    for my $i (1 .. $count) {
        my $code = $codes[int(rand(@codes))];
        my $record = { country => country($code, "Country $code"),
                       location => { latitude => rand(180) - 90, longitude => rand(360) - 180, accuracy_radius => int(rand(1000)) } };
        if ($v6 && $i % 2 == 0) {
            my $net = sprintf('2%03x:%04x::/28', int(rand(4096)), int(rand(65536)) & 0xfff0);
            next if $seen{$net}++;
            $tree->insert_network($net, $record);
            print $list ((split m{/}, $net)[0], "\n");
        } else {
            my $net = sprintf('%d.%d.%d.0/24', 1 + int(rand(223)), int(rand(256)), int(rand(256)));
            next if $seen{$net}++;
            $tree->insert_network($net, $record);
            print $list ((split m{/}, $net)[0], "\n");
        }
    }
    close($list);
} else {
    die "unknown kind $kind\n";
}
open(my $fh, '>:raw', $out) or die "$out: $!\n";
$tree->write_tree($fh);
close($fh) or die "$out: $!\n";
