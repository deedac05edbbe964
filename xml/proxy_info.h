// The client's proxy settings (element proxy_info of init_data.xml).  The
// passwords are written where the file format puts them and nowhere else.
#pragma once
#include "xml/xml_reader.h"

struct PROXY_INFO {
    bool configured;  // a server name is set
    bool use_http_proxy;
    bool use_http_auth;
    char http_server_name[256];
    int http_server_port;
    char http_user_name[256];
    char http_user_passwd[256];
    bool use_socks_proxy;
    char socks_server_name[256];
    int socks_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    char no_proxy[256];
    int autodetect_protocol;
    char autodetect_server_name[256];
    int autodetect_port;

    PROXY_INFO() { clear(); }
    // Everything empty or false; both ports and autodetect_port 80.
    void clear();
    // Start tag proxy_info already read; reads up to "/proxy_info".
    // 0 or -112 (input ended).  Ports absent from the element read as 0.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out) const;
};
