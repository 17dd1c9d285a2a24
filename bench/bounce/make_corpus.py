#!/usr/bin/env python3
"""make_corpus.py <output folder> [count] [seed]

Writes a benchmark corpus shaped like the mail a return-path mailbox really receives: delivery reports
of many mail-server families (multipart reports with the original message or its headers, plain-text
notices), delay warnings, full mailboxes, spam and policy refusals, auto-replies in several languages,
challenge-response requests, virus notices, read receipts, success notices, unsubscribe requests and
ordinary replies. Sizes follow a log-normal spread (median about 2.7 KB, 90th percentile about 6.9 KB,
the largest 73 KB); about 15% of the files have CR LF line ends, the rest LF. Deterministic for a seed.
Everything is made from the templates below; nothing is downloaded.
"""
import base64
import math
import os
import random
import sys

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 630
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)

FIRST = ['anna', 'ben', 'carla', 'dmitri', 'eva', 'farid', 'greta', 'hugo', 'ines', 'jonas', 'kim', 'lena',
         'marco', 'nadia', 'oskar', 'paula', 'quentin', 'rosa', 'sven', 'tina', 'umar', 'vera', 'wim', 'xenia']
LAST = ['smith', 'mueller', 'dubois', 'rossi', 'garcia', 'novak', 'jansen', 'kowalski', 'silva', 'berg']
DOMAINS = ['example.org', 'example.com', 'mail.example.net', 'corp.example.de', 'example.co.uk', 'uni.example.edu',
           'shop.example.fr', 'example.nl', 'isp.example.it', 'example.es']
HOSTS = ['mx1', 'mx2', 'smtp', 'mail', 'relay', 'in', 'mta7', 'edge3']
SENDER = 'news@shop.example.com'
RETURN = 'bounces@shop.example.com'
WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']


def person():
    first, last = rng.choice(FIRST), rng.choice(LAST)
    form = rng.randrange(4)
    local = [first, first + '.' + last, first[0] + last, first + '_' + last + str(rng.randrange(10, 99))][form]
    return local + '@' + rng.choice(DOMAINS)


def host(domain=None):
    return rng.choice(HOSTS) + '.' + (domain or rng.choice(DOMAINS))


def date():
    return '%s, %d %s 2026 %02d:%02d:%02d %+05d' % (rng.choice(WEEKDAYS), rng.randrange(1, 29), rng.choice(MONTHS),
                                                   rng.randrange(24), rng.randrange(60), rng.randrange(60),
                                                   rng.choice([0, 100, 200, -500, -800, 530]))


def msgid(domain):
    return '<%x.%x@%s>' % (rng.getrandbits(48), rng.getrandbits(24), domain)


def boundary():
    return '----=_Part_%d_%d.%d' % (rng.randrange(10**6), rng.randrange(10**9), rng.randrange(10**12))


def newsletter_html(size):
    """The campaign's HTML as the original message carries it, about `size` bytes."""
    blocks = ['<p>Dear reader, our spring collection is here. Take a look at the new arrivals and the offers '
              'we picked for you this week.</p>',
              '<table width="600" cellpadding="0" cellspacing="0"><tr><td><img src="cid:logo@shop" alt="Shop">'
              '</td></tr></table>',
              '<p style="font-family:Arial,sans-serif;font-size:14px;color:#333333">Free delivery on orders over '
              '50 euros until the end of the month.</p>',
              '<h2>Top picks</h2><ul><li>Linen shirt</li><li>Canvas shoes</li><li>Leather bag</li></ul>',
              '<p><a href="https://shop.example.com/track?u=%d">Read online</a> | '
              '<a href="mailto:bounces@shop.example.com?subject=Unsubscribe-000012MTIzA">Unsubscribe</a></p>']
    text = '<html><body>'
    while len(text) < size:
        block = rng.choice(blocks)
        text += block.replace('%d', str(rng.randrange(10**6))) + '\n'
    return text + '</body></html>\n'


def original_headers(rcpt):
    return ('Return-Path: <%s>\nReceived: from shop.example.com (shop.example.com [192.0.2.10])\n'
            '\tby %s with ESMTPS id %X\n\tfor <%s>; %s\nFrom: "Shop News" <%s>\nTo: %s\nSubject: Spring news\n'
            'Date: %s\nMessage-ID: %s\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n'
            % (RETURN, host(), rng.getrandbits(40), rcpt, date(), SENDER, rcpt, date(), msgid('shop.example.com')))


def original_message(rcpt, size):
    return original_headers(rcpt) + '\n' + newsletter_html(max(size, 200))


def dsn_fields(reporter, rcpt, action, status, diagnostic, arrival=True):
    text = 'Reporting-MTA: dns; %s\n' % reporter
    if arrival:
        text += 'X-Postfix-Queue-ID: %X\nArrival-Date: %s\n' % (rng.getrandbits(36), date())
    text += '\nFinal-Recipient: rfc822; %s\n' % rcpt
    if rng.random() < 0.4:
        text += 'Original-Recipient: rfc822;%s\n' % rcpt
    text += 'Action: %s\nStatus: %s\n' % (action, status)
    if diagnostic:
        text += 'Remote-MTA: dns; %s\nDiagnostic-Code: smtp; %s\n' % (host(rcpt.split('@')[1]), diagnostic)
    return text


def report(from_, subject, human, fields, rcpt, size, attach='message', extra_headers=''):
    b = boundary()
    head = ('Return-Path: <>\nReceived: by %s (Postfix)\n\tid %X; %s\nDate: %s\nFrom: %s\nSubject: %s\nTo: %s\n'
            'Auto-Submitted: auto-replied\nMIME-Version: 1.0\n%sContent-Type: multipart/report; '
            'report-type=delivery-status;\n\tboundary="%s"\nMessage-Id: %s\n\n'
            'This is a MIME-encapsulated message.\n\n'
            % (host(), rng.getrandbits(36), date(), date(), from_, subject, RETURN, extra_headers, b,
               msgid('example.net')))
    body = '--%s\nContent-Description: Notification\nContent-Type: text/plain; charset=us-ascii\n\n%s\n' % (b, human)
    body += '--%s\nContent-Description: Delivery report\nContent-Type: message/delivery-status\n\n%s\n' % (b, fields)
    room = size - len(head) - len(body) - 200
    if attach == 'message':
        body += ('--%s\nContent-Description: Undelivered Message\nContent-Type: message/rfc822\n\n%s\n'
                 % (b, original_message(rcpt, room - 600)))
    elif attach == 'headers':
        body += ('--%s\nContent-Description: Undelivered Message Headers\nContent-Type: text/rfc822-headers\n\n%s\n'
                 % (b, original_headers(rcpt)))
    return head + body + '--%s--\n' % b


def plain(from_, subject, body, extra_headers=''):
    return ('Return-Path: <>\nReceived: from %s by %s; %s\nDate: %s\nFrom: %s\nTo: %s\nSubject: %s\n%s'
            'Message-ID: %s\n\n%s' % (host(), host(), date(), date(), from_, RETURN, subject, extra_headers,
                                       msgid('example.net'), body))


def copy_below(rcpt, size, marker):
    return '\n%s\n\n%s' % (marker, original_message(rcpt, size))


# ---- the families; each returns one message of about `size` bytes ----

def postfix_failed(size):
    rcpt = person()
    diag = rng.choice(['550 5.1.1 <%s>: Recipient address rejected: User unknown in virtual mailbox table',
                       '550 5.1.1 The email account that you tried to reach does not exist.',
                       '554 5.7.1 <%s>: Relay access denied', '550 5.2.1 Mailbox disabled, not accepting messages'])
    diag = diag.replace('%s', rcpt)
    human = ('This is the mail system at host %s.\n\nI\'m sorry to have to inform you that your message could\n'
             'not be delivered to one or more recipients. It\'s attached below.\n\nFor further assistance, '
             'please send mail to postmaster.\n\nIf you do so, please include this problem report. You can\n'
             'delete your own text from the attached returned message.\n\n                   The mail system\n\n'
             '<%s>: host %s said:\n    %s (in reply to RCPT TO command)\n' % (host(), rcpt, host(), diag))
    return report('MAILER-DAEMON@%s (Mail Delivery System)' % host(), 'Undelivered Mail Returned to Sender', human,
                  dsn_fields(host(), rcpt, 'failed', diag.split()[1], diag), rcpt, size,
                  rng.choice(['message', 'message', 'headers']))


def postfix_delayed(size):
    rcpt = person()
    human = ('This is the mail system at host %s.\n\n####################################################\n'
             '# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO RESEND YOUR MESSAGE. #\n'
             '####################################################\n\nYour message could not be delivered for '
             '%d hours.\nIt will be retried until it is 5 days old.\n\n<%s>: connect to %s[198.51.100.%d]:25: '
             'Connection timed out\n' % (host(), rng.choice([4, 12, 24]), rcpt, host(), rng.randrange(1, 255)))
    return report('MAILER-DAEMON@%s (Mail Delivery System)' % host(), 'Delayed Mail (still being retried)', human,
                  dsn_fields(host(), rcpt, 'delayed', '4.4.1', '') + 'Will-Retry-Until: %s\n' % date(), rcpt,
                  size, 'headers')


def several_recipients(size):
    first, second = person(), person()
    fields = dsn_fields(host(), first, 'delivered', '2.0.0', '250 2.0.0 Ok: queued')
    fields += '\nFinal-Recipient: rfc822; %s\nAction: failed\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 5.1.1 ' \
              'User unknown\n' % second
    human = 'Your message was delivered to %s.\nDelivery to %s failed: user unknown.\n' % (first, second)
    return report('Mail Delivery Subsystem <MAILER-DAEMON@%s>' % host(), 'Delivery Status Notification', human,
                  fields, second, size)


def success_notice(size):
    rcpt = person()
    action, status = rng.choice([('delivered', '2.0.0'), ('relayed', '2.0.0'), ('expanded', '2.0.0'),
                                 ('deliverable', '2.1.5')])
    human = 'This is the mail system at host %s.\n\nYour message was successfully %s to the destination(s)\n' \
            'listed below.\n\n<%s>: delivery via %s: 250 2.0.0 Ok\n' % (host(), action, rcpt, host())
    return report('MAILER-DAEMON@%s (Mail Delivery System)' % host(), 'Successful Mail Delivery Report', human,
                  dsn_fields(host(), rcpt, action, status, ''), rcpt, size, 'headers')


def exim(size):
    rcpt = person()
    reason = rng.choice(['550 5.1.1 <%s>... User unknown', '550-5.1.1 The email account that you tried to reach '
                         'does not exist. Please try\n    550-5.1.1 double-checking the recipient\'s email address '
                         'for typos or\n    550 5.1.1 unnecessary spaces.', '552 5.2.2 Mailbox full',
                         'retry timeout exceeded']).replace('%s', rcpt)
    body = ('This message was created automatically by mail delivery software.\n\nA message that you sent could '
            'not be delivered to one or more of its\nrecipients. This is a permanent error. The following '
            'address(es) failed:\n\n  %s\n    host %s [203.0.113.%d]\n    SMTP error from remote mail server '
            'after RCPT TO:<%s>:\n    %s\n' % (rcpt, host(), rng.randrange(255), rcpt, reason))
    body += copy_below(rcpt, size - len(body) - 700, '------ This is a copy of the message, including all the '
                                                       'headers. ------')
    return plain('Mail Delivery System <Mailer-Daemon@%s>' % host(), 'Mail delivery failed: returning message to '
                 'sender', body, 'X-Failed-Recipients: %s\nAuto-Submitted: auto-replied\n' % rcpt)


def sendmail(size):
    rcpt = person()
    b = boundary()
    human = ('The original message was received at %s\nfrom shop.example.com [192.0.2.10]\n\n   ----- The '
             'following addresses had permanent fatal errors -----\n<%s>\n    (reason: 550 5.1.1 <%s>... User '
             'unknown)\n\n   ----- Transcript of session follows -----\n... while talking to %s.:\n>>> DATA\n'
             '<<< 550 5.1.1 <%s>... User unknown\n550 5.1.1 <%s>... User unknown\n<<< 503 5.0.0 Need RCPT '
             '(recipient)\n' % (date(), rcpt, rcpt, host(), rcpt, rcpt))
    if rng.random() < 0.5:
        return report('Mail Delivery Subsystem <MAILER-DAEMON@%s>' % host(), 'Returned mail: see transcript for '
                      'details', human, dsn_fields(host(), rcpt, 'failed', '5.1.1', '550 5.1.1 User unknown',
                                                   False), rcpt, size)
    return plain('Mail Delivery Subsystem <MAILER-DAEMON@%s>' % host(), 'Returned mail: User unknown',
                 human + copy_below(rcpt, size - len(human) - 700, '   ----- Original message follows -----'))


def exchange(size):
    rcpt = person()
    b, alt = boundary(), boundary()
    text = ('Delivery has failed to these recipients or groups:\n\n%s\nThe email address you entered couldn\'t be '
            'found. Please check the recipient\'s email address and try to resend the message.\n\n'
            'Diagnostic information for administrators:\n\nGenerating server: %s\n\n%s\nRemote Server returned '
            '\'550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup\'\n\n'
            'Original message headers:\n\n' % (rcpt, host('outlook.example.com'), rcpt))
    html = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=us-ascii"></head><body>'
            '<p><b><font color="#000066" size="3" face="Arial">Delivery has failed to these recipients or groups:'
            '</font></b></p><p><a href="mailto:%s">%s</a><br></p><p><font size="2">The email address you entered '
            'couldn\'t be found.</font></p><p><font color="#808080" size="2">Diagnostic information for '
            'administrators:</font></p></body></html>\n' % (rcpt, rcpt))
    head = ('Received: from %s by %s with Microsoft SMTP Server id 15.20.%d; %s\nFrom: postmaster@%s\nTo: %s\n'
            'Date: %s\nContent-Type: multipart/report; report-type=delivery-status;\n\tboundary="%s"\n'
            'X-MS-Exchange-Message-Is-Ndr:\nContent-Language: en-US\nMessage-ID: %s\nSubject: Undeliverable: '
            'Spring news\nAuto-Submitted: auto-replied\nMIME-Version: 1.0\n\n' %
            (host(), host(), rng.randrange(9999), date(), 'outlook.example.com', RETURN, date(), b,
             msgid('outlook.example.com')))
    body = ('--%s\nContent-Type: multipart/alternative; differences=Content-Type;\n\tboundary="%s"\n\n'
            '--%s\nContent-Type: text/plain; charset="us-ascii"\nContent-Transfer-Encoding: quoted-printable\n\n%s\n'
            '--%s\nContent-Type: text/html; charset="us-ascii"\n\n%s\n--%s--\n\n' % (b, alt, alt, text, alt, html,
                                                                                 alt))
    body += '--%s\nContent-Type: message/delivery-status\n\n%s\n' % (
        b, dsn_fields(host('outlook.example.com'), rcpt, 'failed', '5.1.10', '550 5.1.10 RESOLVER.ADR.'
                      'RecipientNotFound; Recipient not found by SMTP address lookup', False))
    body += '--%s\nContent-Type: message/rfc822\n\n%s\n--%s--\n' % (
        b, original_message(rcpt, size - len(head) - len(body) - 800), b)
    return head + body


def gmail(size):
    rcpt = person()
    b, alt = boundary(), boundary()
    text = ('\n** Address not found **\n\nYour message wasn\'t delivered to %s because the address couldn\'t be '
            'found, or is unable to receive mail.\n\nLearn more here: https://support.example.com/mail/?p=NoSuchUser'
            '\n\nThe response was:\n\n550 5.1.1 The email account that you tried to reach does not exist.\n'
            % rcpt)
    head = ('Received: by 2002:a05:6a10:%x with SMTP id %s; %s\nFrom: Mail Delivery Subsystem '
            '<mailer-daemon@googlemail.example.com>\nTo: %s\nAuto-Submitted: auto-replied\nSubject: Delivery Status '
            'Notification (Failure)\nReferences: %s\nIn-Reply-To: %s\nX-Failed-Recipients: %s\nMessage-ID: %s\n'
            'Date: %s\nContent-Type: multipart/report; boundary="%s"; report-type=delivery-status\n\n'
            % (rng.getrandbits(16), 'abc%d' % rng.randrange(10**6), date(), RETURN, msgid('shop.example.com'),
               msgid('shop.example.com'), rcpt, msgid('mx.example.com'), date(), b))
    body = ('--%s\nContent-Type: multipart/related; boundary="%s"\n\n--%s\nContent-Type: multipart/alternative; '
            'boundary="%s-alt"\n\n--%s-alt\nContent-Type: text/plain; charset="UTF-8"\n\n%s\n--%s-alt\n'
            'Content-Type: text/html; charset="UTF-8"\n\n<html><body><table><tr><td><h2>Address not found</h2>'
            '<p>Your message wasn\'t delivered to <a style="color:#212121;text-decoration:none"><b>%s</b></a> '
            'because the address couldn\'t be found.</p></td></tr></table></body></html>\n--%s-alt--\n--%s--\n'
            % (b, alt, alt, alt, alt, text, alt, rcpt, alt, alt))
    body += '--%s\nContent-Type: message/delivery-status\n\n%s\n' % (
        b, dsn_fields('dns; googlemail.example.com', rcpt, 'failed', '5.1.1', '550-5.1.1 The email account that you '
                      'tried to reach does not exist.', False))
    body += '--%s\nContent-Type: message/rfc822\n\n%s\n--%s--\n' % (
        b, original_message(rcpt, size - len(head) - len(body) - 800), b)
    return head + body


def yahoo(size):
    rcpt = person()
    body = ('Sorry, we were unable to deliver your message to the following address.\n\n<%s>:\n554: delivery '
            'error: dd This user doesn\'t have a %s account (%s) [0] - %s\n' % (rcpt, rcpt.split('@')[1], rcpt,
                                                                                 host()))
    body += copy_below(rcpt, size - len(body) - 600, '--- Below this line is a copy of the message.')
    return plain('MAILER-DAEMON@%s' % host(), 'Failure Notice', body)


def qmail(size):
    rcpt = person()
    body = ('Hi. This is the qmail-send program at %s.\nI\'m afraid I wasn\'t able to deliver your message to the '
            'following addresses.\nThis is a permanent error; I\'ve given up. Sorry it didn\'t work out.\n\n<%s>:\n'
            '%s\n' % (host(), rcpt, rng.choice(['Sorry, no mailbox here by that name. (#5.1.1)',
                                                  'The users mailfolder is over the allowed quota (size). (#5.2.2)',
                                                  '198.51.100.4 does not like recipient.\nRemote host said: 550 '
                                                  'Requested action not taken: mailbox unavailable'])))
    body += copy_below(rcpt, size - len(body) - 600, '--- Below this line is a copy of the message.')
    return plain('MAILER-DAEMON@%s' % host(), 'failure notice', body)


def domino(size):
    rcpt = person()
    body = ('Your message\n\n  Subject: Spring news\n\nwas not delivered to:\n\n  %s\n\nbecause:\n\n  User %s (%s) '
            'not listed in Domino Directory\n' % (rcpt, rcpt.split('@')[0], rcpt))
    body += copy_below(rcpt, size - len(body) - 600, '')
    return plain('Postmaster/%s' % rng.choice(['ACME', 'Corp']), 'DELIVERY FAILURE: User %s not listed in Domino '
                 'Directory' % rcpt.split('@')[0], body)


def groupwise(size):
    rcpt = person()
    body = ('The message that you sent was undeliverable to the following:\n\t%s (user not found)\n\nPossibly '
            'truncated original message follows:\n' % rcpt.split('@')[0])
    body += copy_below(rcpt, size - len(body) - 600, '')
    return plain('Mail Delivery System <postmaster@%s>' % host(), 'Message status - undeliverable', body)


def mdaemon(size):
    rcpt = person()
    body = ('The attached message had PERMANENT fatal delivery errors!\n\nAfter one or more unsuccessful delivery '
            'attempts the attached message has been removed from the mail queue on this server.  The number and '
            'frequency of delivery attempts are determined by local configuration parameters.\n\nYOUR MESSAGE WAS '
            'NOT DELIVERED TO ONE OR MORE RECIPIENTS!\n\n--- Session Transcript ---\n Attempting SMTP connection '
            'to [%s : 25]\n Waiting for socket connection...\n Socket connection established\n Waiting for '
            'protocol to start...\n <-- 220 %s ESMTP\n --> EHLO shop.example.com\n --> RCPT TO:<%s>\n <-- 550 '
            '5.1.1 No such user\n--- End Transcript ---\n' % (host(), host(), rcpt))
    body += copy_below(rcpt, size - len(body) - 600, ': Message contains [1] file attachments')
    return plain('MDaemon@%s' % host(), 'Permanent Delivery Failure', body)


def courier(size):
    rcpt = person()
    human = ('This is a delivery status notification from %s,\nrunning the Courier mail server, version 1.1.\n\n'
             'The original message was received on %s\nfrom shop.example.com [192.0.2.10]\n\n-----------------------'
             '----------------------------------------------------------------\n\nUNDELIVERABLE MAIL\n\nYour message '
             'to the following recipients cannot be delivered:\n\n<%s>:\n    %s [198.51.100.7]:\n>>> RCPT TO:<%s>\n'
             '<<< 550 unknown user\n' % (host(), date(), rcpt, host(), rcpt))
    return report('Courier mail server at %s <@>' % host(), 'NOTICE: mail delivery status.', human,
                  dsn_fields(host(), rcpt, 'failed', '5.0.0', '550 unknown user'), rcpt, size)


def quota(size):
    rcpt = person()
    diag = rng.choice(['552 5.2.2 Mailbox full', '452 4.2.2 The email account that you tried to reach is over '
                       'quota', '552 5.2.2 <%s>: user is over quota' % rcpt, '550 5.7.1 Mailbox quota exceeded'])
    human = 'This is the mail system at host %s.\n\n<%s>: host %s said: %s (in reply to end of DATA command)\n' % (
        host(), rcpt, host(), diag)
    return report('MAILER-DAEMON@%s (Mail Delivery System)' % host(), 'Undelivered Mail Returned to Sender', human,
                  dsn_fields(host(), rcpt, 'failed', diag.split()[1], diag), rcpt, size)


def spam_reject(size):
    rcpt = person()
    diag = rng.choice(['554 5.7.1 Service unavailable; Client host [192.0.2.10] blocked using zen.spamhaus.example',
                       '550 5.7.1 Message rejected as spam by Content Filtering.',
                       '554 5.7.9 Message not accepted for policy reasons.',
                       '550 Administrative prohibition - envelope blocked'])
    human = ('This is the mail system at host %s.\n\nYour message could not be delivered.\n\n<%s>: host %s said: '
             '%s\n' % (host(), rcpt, host(), diag))
    return report('MAILER-DAEMON@%s (Mail Delivery System)' % host(), 'Undelivered Mail Returned to Sender', human,
                  dsn_fields(host(), rcpt, 'failed', diag.split()[1] if diag.split()[1][0].isdigit() else '5.7.1',
                             diag), rcpt, size)


def warning_plain(size):
    rcpt = person()
    body = ('**********************************************\n**      THIS IS A WARNING MESSAGE ONLY      **\n'
            '**  YOU DO NOT NEED TO RESEND YOUR MESSAGE  **\n**********************************************\n\n'
            'The original message was received at %s\n\n   ----- Transcript of session follows -----\n<%s>... '
            'Deferred: Connection timed out with %s.\nWarning: message still undelivered after 4 hours\nWill keep '
            'trying until message is 5 days old\n' % (date(), rcpt, host()))
    body += copy_below(rcpt, size - len(body) - 600, '   ----- Original message follows -----')
    return plain('Mail Delivery Subsystem <MAILER-DAEMON@%s>' % host(), 'Warning: could not send message for '
                 'past 4 hours', body)


AWAY = [
    ('Out of Office: Spring news', 'Thank you for your message. I am out of the office until %d %s with limited '
     'access to e-mail. For urgent matters please contact my colleague at office@%s.\n\nKind regards\n'),
    ('Automatic reply: Spring news', 'I am currently away on holiday and will be back on %d %s. Your message will '
     'not be forwarded. Please contact support@%s.\n'),
    ('Abwesenheitsnotiz: Spring news', 'Vielen Dank fuer Ihre Nachricht. Ich bin bis zum %d. %s nicht im Buero. '
     'In dringenden Faellen wenden Sie sich bitte an info@%s.\n\nMit freundlichen Gruessen\n'),
    ('Absence du bureau', 'Bonjour, je suis absent jusqu\'au %d %s. Pour toute urgence, merci de contacter '
     'accueil@%s.\nCordialement\n'),
    ('Respuesta automatica: Spring news', 'Gracias por su mensaje. Estoy fuera de la oficina hasta el %d de %s. '
     'Para asuntos urgentes escriba a contacto@%s.\n'),
    ('Auto: Spring news', 'I will be out of the office starting %d %s and will not return until later. I will '
     'respond to your message when I return. Colleagues at team@%s can help.\n'),
]


def auto_reply(size):
    who = person()
    subject, text = rng.choice(AWAY)
    body = text % (rng.randrange(1, 29), rng.choice(MONTHS), who.split('@')[1])
    extra = rng.choice(['Auto-Submitted: auto-replied\nX-Auto-Response-Suppress: All\n', 'X-Autoreply: yes\n',
                        'Precedence: auto_reply\n', 'Auto-Submitted: auto-generated\n', ''])
    if rng.random() < 0.5:
        body += '\n-----Original Message-----\nFrom: Shop News <%s>\nSent: %s\nTo: %s\nSubject: Spring news\n\n' % (
            SENDER, date(), who)
        body += newsletter_html(size - len(body) - 500).replace('<', '\n<')[:max(0, size - len(body) - 500)]
    return plain('%s <%s>' % (who.split('@')[0].title(), who), subject, body, extra)


def challenge(size):
    who = person()
    body = rng.choice([
        'Hello,\n\nI apologize for this automatic reply to your email.\nTo control spam, I now allow incoming '
        'messages only from senders I have approved beforehand.\n\nIf you would like to be added to my list of '
        'approved senders, please fill out the short request form (see link below). Once I approve you, I will '
        'receive your original message in my inbox. You do not need to resend your message. I apologize for this '
        'one-time inconvenience.\n\nClick the link below to fill out the request:\nhttps://verify.example.net/'
        'request?id=%d\n',
        'Your message to %s is being held because your address was not recognized.\nTo release your message, '
        'please verify that you are a person by visiting the page below. This is a one-time request.\n'
        'https://challenge.example.com/v/%d\n'])
    body = body.replace('%s', who).replace('%d', str(rng.randrange(10**8)))
    body += copy_below(who, size - len(body) - 600, '--- original message ---') if rng.random() < 0.4 else ''
    return plain('%s <%s>' % (who.split('@')[0].title(), who), rng.choice(['Please confirm your message',
                 'Re: Spring news (verification)', 'Email verification required']), body,
                 'Auto-Submitted: auto-replied\n')


def virus(size):
    rcpt = person()
    body = ('VIRUS ALERT\n\nOur content checker found\n    virus: Eicar-Test-Signature\nin an email to your '
            'address %s from %s.\n\nDelivery of the email was stopped!\n\nThe message has been quarantined as: '
            'virus-%x\n' % (rcpt, SENDER, rng.getrandbits(32)))
    body += copy_below(rcpt, size - len(body) - 600, 'First upstream SMTP client IP address: [192.0.2.10]')
    return plain('Content-filter at %s <postmaster@%s>' % (host(), host()), 'VIRUS (Eicar-Test-Signature) IN '
                 'MAIL TO YOU', body)


def read_receipt(size):
    who = person()
    b = boundary()
    return ('From: %s\nTo: %s\nSubject: Read: Spring news\nDate: %s\nMIME-Version: 1.0\nContent-Type: '
            'multipart/report; report-type=disposition-notification;\n\tboundary="%s"\n\n--%s\nContent-Type: '
            'text/plain; charset=UTF-8\n\nYour message\n\n  To: %s\n  Subject: Spring news\n  Sent: %s\n\nwas read '
            'on %s.\n\n--%s\nContent-Type: message/disposition-notification\n\nReporting-UA: %s; Mail client\n'
            'Final-Recipient: rfc822;%s\nOriginal-Message-ID: %s\nDisposition: manual-action/MDN-sent-manually; '
            'displayed\n\n--%s--\n' % (who, RETURN, date(), b, b, who, date(), date(), b, host(), who,
                                       msgid('shop.example.com'), b))


def unsubscribe(size):
    who = person()
    return plain('%s <%s>' % (who.split('@')[0].title(), who), 'Unsubscribe-000012%s' % base64.b64encode(
        str(rng.randrange(1, 99999)).encode()).decode().replace('=', 'A'), 'Please remove me from this list.\n')


def human_reply(size):
    who = person()
    body = rng.choice(['Hi,\n\nthanks for the offer. Do you ship to Norway as well?\n\nBest\n',
                       'Please stop sending me these emails.\n',
                       'Hello, the link to the linen shirt does not work on my phone.\nRegards\n',
                       'Can I still return the shoes I ordered last month?\n'])
    body += '\nOn %s, Shop News <%s> wrote:\n' % (date(), SENDER)
    quoted = newsletter_html(max(0, size - len(body) - 500))
    body += ''.join('> ' + line + '\n' for line in quoted.replace('><', '>\n<').split('\n'))
    return plain('%s <%s>' % (who.split('@')[0].title(), who), 'Re: Spring news', body)


def attachment_reply(size):
    """A reply carrying a picture: base64 lines, the large end of the corpus."""
    who = person()
    b = boundary()
    data = base64.encodebytes(rng.randbytes(max(1000, (size - 900) * 3 // 4))).decode()
    return ('From: %s\nTo: %s\nSubject: Re: Spring news\nDate: %s\nMIME-Version: 1.0\nContent-Type: '
            'multipart/mixed; boundary="%s"\n\n--%s\nContent-Type: text/plain; charset=utf-8\n\nHere is a photo of '
            'the damaged parcel.\n\n--%s\nContent-Type: image/jpeg; name="parcel.jpg"\nContent-Disposition: '
            'attachment; filename="parcel.jpg"\nContent-Transfer-Encoding: base64\n\n%s--%s--\n'
            % (who, RETURN, date(), b, b, b, data, b))


# Families and their shares in a return-path mailbox: most are hard bounces of a few large providers' and
# servers' kinds, then auto-replies, delays, policy refusals and the rest.
FAMILIES = [
    (postfix_failed, 16), (exim, 9), (sendmail, 6), (exchange, 10), (gmail, 8), (yahoo, 4), (qmail, 3),
    (domino, 2), (groupwise, 1), (mdaemon, 2), (courier, 2), (quota, 5), (spam_reject, 5), (postfix_delayed, 4),
    (warning_plain, 2), (several_recipients, 2), (success_notice, 2), (auto_reply, 8), (challenge, 2), (virus, 1),
    (read_receipt, 1), (unsubscribe, 1), (human_reply, 3), (attachment_reply, 1),
]


def target_size(i):
    if i == 0:
        return 73000  # the largest
    # Log-normal about a median of 2700 bytes; the spread is wider than the 6900-byte 90th percentile asks,
    # since the smallest families (receipts, unsubscribe requests) do not grow with it.
    return int(min(72000, max(500, math.exp(rng.gauss(math.log(2700), 0.78)))))


os.makedirs(out, exist_ok=True)
for name in os.listdir(out):
    if name.endswith('.eml'):
        os.remove(os.path.join(out, name))
functions = [f for f, weight in FAMILIES for _ in range(weight)]
for i in range(count):
    size = target_size(i)
    family = attachment_reply if i == 0 else rng.choice(functions)
    text = family(size)
    crlf = rng.random() < 0.15
    data = text.replace('\r\n', '\n').replace('\n', '\r\n' if crlf else '\n').encode('latin-1')
    with open(os.path.join(out, '%04d_%s.eml' % (i, family.__name__)), 'wb') as f:
        f.write(data)
