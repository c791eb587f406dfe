#!/usr/bin/perl
# Writes the small MaxMind DB files the location tests read:
#   test-country.mmdb  type "Cardora-Test-Country", records { country => { iso_code } }
#   test-city.mmdb     type "Cardora-Test-City", the same records
#   test-asn.mmdb      type "Cardora-Test-ASN", { autonomous_system_number } only
#   test-dbip-country.mmdb  type "DBIP-Country-Lite" (DB-IP's own type name), the
#                      country records: the server credits DB-IP for it
# Usage: tools/make_geoip_fixtures.pl src/location/testdata
# Needs Debian's libmaxmind-db-writer-perl. The build time is fixed so the
# files are reproducible: 2026-01-01T00:00:00Z.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $dir = shift @ARGV or die "usage: $0 <output directory>\n";
my $build = 1767225600;

my %types = (
    country                  => 'map',
    iso_code                 => 'utf8_string',
    names                    => 'map',
    en                       => 'utf8_string',
    autonomous_system_number => 'uint32',
);

# Documentation and test ranges stand for real networks here.
my @countries = (
    [ '198.51.100.0/24', 'US' ],
    [ '203.0.113.0/24',  'DE' ],
    [ '192.0.2.0/25',    'XK' ],    # not an ISO 3166-1 code
    [ '2001:db8::/32',   'FR' ],
    [ '81.2.69.0/24',    'GB' ],
);

sub tree {
    my ($type) = @_;
    return MaxMind::DB::Writer::Tree->new(
        ip_version               => 6,
        record_size              => 24,
        database_type            => $type,
        languages                => ['en'],
        description              => { en => "Cardora test fixture ($type)" },
        map_key_type_callback    => sub { $types{ $_[0] } },
        remove_reserved_networks => 0,
        alias_ipv6_to_ipv4       => 1,
        _build_epoch             => $build,
    );
}

sub write_tree {
    my ( $tree, $name ) = @_;
    open my $fh, '>:raw', "$dir/$name" or die "$dir/$name: $!\n";
    $tree->write_tree($fh);
    close $fh or die "$dir/$name: $!\n";
}

for my $kind (
    [ 'Cardora-Test-Country', 'test-country.mmdb' ],
    [ 'Cardora-Test-City',    'test-city.mmdb' ],
    [ 'DBIP-Country-Lite',    'test-dbip-country.mmdb' ]
  )
{
    my $t = tree( $kind->[0] );
    for my $c (@countries) {
        $t->insert_network( $c->[0], { country => { iso_code => $c->[1], names => { en => $c->[1] } } } );
    }
    # A network whose record has no country member.
    $t->insert_network( '192.0.2.128/25', { names => { en => 'nowhere' } } );
    write_tree( $t, $kind->[1] );
}

my $asn = tree('Cardora-Test-ASN');
$asn->insert_network( '198.51.100.0/24', { autonomous_system_number => 64496 } );
write_tree( $asn, 'test-asn.mmdb' );
