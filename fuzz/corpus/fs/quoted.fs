"frame contains ""GET""",packet,100,0xff0000,bar
"",avg(frame.time_delta),,,dots
# comment
"udp",furlongs,abc,0xzz
