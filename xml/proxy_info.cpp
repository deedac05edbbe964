// Proxy settings: parse and write of the proxy_info element.
#include "xml/proxy_info.h"

#include "platform/errors.h"
#include "xml/record_text.h"

namespace {

// Every field zero or empty: what the parse starts from, so that ports the
// element does not give read as 0.
void zero_fields(PROXY_INFO& p) {
    p.configured = false;
    p.use_http_proxy = false;
    p.use_http_auth = false;
    p.http_server_name[0] = 0;
    p.http_server_port = 0;
    p.http_user_name[0] = 0;
    p.http_user_passwd[0] = 0;
    p.use_socks_proxy = false;
    p.socks_server_name[0] = 0;
    p.socks_server_port = 0;
    p.socks5_user_name[0] = 0;
    p.socks5_user_passwd[0] = 0;
    p.no_proxy[0] = 0;
    // parse has no reader for the three autodetect fields. After a parse they therefore hold these
    // zero values, and write leaves the group out.
    p.autodetect_protocol = 0;
    p.autodetect_server_name[0] = 0;
    p.autodetect_port = 0;
}

}  // namespace

void PROXY_INFO::clear() {
    zero_fields(*this);
    // Has to follow zero_fields, which sets all three ports to 0. parse calls zero_fields directly
    // and so never sees these defaults.
    http_server_port = 80;
    socks_server_port = 80;
    autodetect_port = 80;
}

int PROXY_INFO::parse(XML_READER& xp) {
    zero_fields(*this);
    while (!xp.next_tag()) {
        if (xp.tag_is("/proxy_info")) {
            configured = http_server_name[0] || socks_server_name[0];
            return 0;
        }
        if (xp.read_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.read_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.read_bool("use_http_auth", use_http_auth)) continue;
        if (xp.read_int("socks_server_port", socks_server_port)) continue;
        if (xp.read_int("http_server_port", http_server_port)) continue;
        if (read_text_field(xp, "socks_server_name", socks_server_name, sizeof socks_server_name)) continue;
        if (read_text_field(xp, "http_server_name", http_server_name, sizeof http_server_name)) continue;
        if (read_text_field(xp, "socks5_user_name", socks5_user_name, sizeof socks5_user_name)) continue;
        if (read_text_field(xp, "socks5_user_passwd", socks5_user_passwd, sizeof socks5_user_passwd))
            continue;
        if (read_text_field(xp, "http_user_name", http_user_name, sizeof http_user_name)) continue;
        if (read_text_field(xp, "http_user_passwd", http_user_passwd, sizeof http_user_passwd)) continue;
        if (read_text_field(xp, "no_proxy", no_proxy, sizeof no_proxy)) continue;
        // Text items and unrecognised tags are passed over one by one.
    }
    return E_XML_SYNTAX;
}

int PROXY_INFO::write(TEXT_STREAM& out) const {
    const char* in = "    ";
    out.print("<proxy_info>\n");
    // A flag is written as an empty element when true and not at all when false. Absence reads
    // back as false, since parse starts from zero_fields.
    if (use_http_proxy) out.print("    <use_http_proxy/>\n");
    if (use_socks_proxy) out.print("    <use_socks_proxy/>\n");
    if (use_http_auth) out.print("    <use_http_auth/>\n");
    write_text_element(out, in, "socks_server_name", socks_server_name);
    // Ports are written even when 0, because a missing port and a port of 0 read back alike.
    out.print("    <socks_server_port>%d</socks_server_port>\n", socks_server_port);
    write_text_element(out, in, "http_server_name", http_server_name);
    out.print("    <http_server_port>%d</http_server_port>\n", http_server_port);
    write_text_element(out, in, "socks5_user_name", socks5_user_name);
    write_text_element(out, in, "socks5_user_passwd", socks5_user_passwd);
    write_text_element(out, in, "http_user_name", http_user_name);
    write_text_element(out, in, "http_user_passwd", http_user_passwd);
    write_text_element(out, in, "no_proxy", no_proxy);
    // The server name decides for the whole group: without it, protocol and port are not written,
    // not even the port 80 that clear sets.
    if (autodetect_server_name[0]) {
        out.print("    <autodetect_protocol>%d</autodetect_protocol>\n", autodetect_protocol);
        write_text_element(out, in, "autodetect_server_name", autodetect_server_name);
        out.print("    <autodetect_port>%d</autodetect_port>\n", autodetect_port);
    }
    out.print("</proxy_info>\n");
    return 0;
}
