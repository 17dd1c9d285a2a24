#pragma once

// The numbered texts of sender.lmf that the sender shows and logs, each with its English text.
namespace sender {

enum class Phrase
{
    CampaignId = 5, // "Campaign ID"
    CampaignName = 6, // "Campaign Name"
    StartedOn = 7, // "Started on"
    ReturnPathMissing = 9, // "Bounce or unsubscribe checking is enabled but the Return Path Address has not been set"
    FromAddressMissing = 10, // "The From Address has not been set"
    SendingEmail = 18, // "Sending email"
    SendingNumber = 21, // "Sending email #"
    RecordsRead = 22, // "Records read          :"
    FailedCount = 23, // "Failed                :"
    EmptyAddresses = 24, // "Empty addresses       :"
    MessagesSent = 25, // "Messages sent         :"
    CompletedOn = 26, // "Completed on          :"
    SuccessFile = 27, // "Success file:"
    FailedFile = 28, // "Failed file:"
    ConnectTimedOut = 30, // "Timed out connecting to the SMTP server:"
    SendError = 31, // "Error sending email"
    Waiting = 32, // "Waiting"
    StoppedByError = 35, // "The campaign stopped because of an error:"
    FieldMissing = 36, // "A field that the campaign needs does not exist in the mailing list"
    SenderTitle = 37, // "Velmoran Sender"
    NoRecipients = 39, // "No recipients in the mailing list match the campaign"
    StoppedByUser = 41, // "Sending stopped by the user. Messages sent:"
    CanResume = 42, // "The campaign can be resumed by running it again"
    CurrentTask = 44, // "Current task:"
    TaskStatus = 45, // "Task status:"
};

} // namespace sender
